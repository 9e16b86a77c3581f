/*
 * Builds the updater settings from the process-wide working directories and the running
 * executable, and forwards the updated-start acknowledgement for that same executable.
 */
#include "app/running_patcher.h"

#include "app/working_directories.h"
#include "build_config.h"
#include "platform/process_info.h"
#include "update/replacement_helper.h"

namespace quenra::app {

update::PatcherUpdaterSettings runningPatcherSettings() {
    update::PatcherUpdaterSettings settings;
    settings.executablePath = exeFilePath();
    // Empty unless establishWorkingDirectories succeeded earlier, so these settings must be built
    // after it.
    settings.fallbackDirectory = tempRoot();
    settings.processId = platform::currentProcessId();
    settings.publicKeyHex = build::kUpdatePublicKeyHex;
    return settings;
}

bool acknowledgeUpdatedStartup(std::string_view versionText) {
    return update::acknowledgeUpdatedStartup(exeFilePath(), versionText);
}

}  // namespace quenra::app
