/*
 * Runs the whole patcher process: opens the log, installs the fatal handlers, checks for the
 * --updated switch, hands it to runPatcher and logs the exit code it answers. Any exception
 * escaping startup becomes a localized fatal error, whose answer is the exit code.
 */
#include "app/entry_point.h"

#include <cstring>
#include <exception>

#include <fmt/format.h>

#include "app/run_patcher.h"
#include "app/version.h"
#include "diag/fatal.h"
#include "diag/log.h"
#include "ui/localization.h"

namespace quenra::app {

bool hasUpdatedSwitch(std::span<const char* const> arguments) {
    constexpr std::string_view kUpdatedSwitch = "--updated";
    // Index 0 is the program name and is never tested; null entries are skipped rather than read.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] && std::string_view(arguments[i]) == kUpdatedSwitch) return true;
    }
    return false;
}

int runEntryPoint(int argc, const char* const* argv) {
    diag::initLog();
    diag::installFatalHandlers();
    try {
        diag::logInfo("Starting Quenra Patcher {}", kPatcherVersion);
        const bool updated = hasUpdatedSwitch(std::span(argv, static_cast<std::size_t>(argc)));
        const int exitCode = runPatcher(updated);
        diag::logInfo("Patcher exiting with code {}", exitCode);
        return exitCode;
    } catch (const std::exception& error) {
        return diag::showFatalError(ui::localizeOr("message_unexpected_error", "The patcher encountered an unexpected error."),
                                    fmt::format("Unhandled startup exception: {}", error.what()));
    } catch (...) {
        return diag::showFatalError(ui::localizeOr("message_unexpected_error", "The patcher encountered an unexpected error."),
                                    "Unhandled non-standard startup exception");
    }
}

}  // namespace quenra::app
