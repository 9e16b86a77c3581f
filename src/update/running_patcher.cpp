// The updater's view of the running process, kept apart so that code using explicit paths (the
// tests among it) does not depend on the process-wide working directories.
#include "app/working_directories.h"
#include "build_config.h"
#include "platform/process_info.h"
#include "update/patcher_updater.h"
#include "update/replacement_helper.h"

namespace quenra::update {

PatcherUpdaterSettings runningPatcherSettings() {
    PatcherUpdaterSettings settings;
    settings.executablePath = app::exeFilePath();
    settings.fallbackDirectory = app::tempRoot();
    settings.processId = platform::currentProcessId();
    settings.publicKeyHex = build::kUpdatePublicKeyHex;
    return settings;
}

bool acknowledgeUpdatedStartup(std::string_view versionText) {
    return acknowledgeUpdatedStartup(app::exeFilePath(), versionText);
}

}  // namespace quenra::update
