#pragma once

#include <string_view>

#include "update/patcher_updater.h"

// The updater's view of the running process, kept apart so that code using explicit paths (the
// tests among it) does not depend on the process-wide working directories.
namespace quenra::app {

// The settings of the running patcher: its executable path (else tempRoot), process id and the
// compiled-in public key. The caller adds cdnUrlFor and fetch.
update::PatcherUpdaterSettings runningPatcherSettings();

// Acknowledges a successful start after an update for the running executable (exeFilePath()).
bool acknowledgeUpdatedStartup(std::string_view versionText);

}  // namespace quenra::app
