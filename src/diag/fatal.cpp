/*
 * Reports run-ending errors and warnings by logging them and then showing an SDL message box or,
 * when that is not possible, writing to standard error; it also installs a terminate handler that
 * does the same and then exits with code 1.
 */
#include "diag/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include <SDL.h>
#include <fmt/format.h>

#include "diag/log.h"
#include "platform/crash_reporter.h"
#include "util/text.h"

namespace quenra::diag {
namespace {

constexpr const char* kErrorCaption = "Quenra Patcher - Error";
constexpr const char* kWarningCaption = "Quenra Patcher - Warning";

enum class BoxKind { Error, Warning };

// Shows a modal box; without a desktop session (or when the box cannot be shown) the text goes to
// standard error so that it is never lost.
void showBox(BoxKind kind, const std::string& text) {
    const char* caption = kind == BoxKind::Error ? kErrorCaption : kWarningCaption;
    if (platform::hasDesktopSession()) {
        const Uint32 flags = kind == BoxKind::Error ? SDL_MESSAGEBOX_ERROR : SDL_MESSAGEBOX_WARNING;
        // A return of 0 means the box was shown; any other value falls through to standard error.
        if (SDL_ShowSimpleMessageBox(flags, caption, text.c_str(), nullptr) == 0) return;
    }
    std::fprintf(stderr, "%s: %s\n", caption, text.c_str());
    std::fflush(stderr);
}

std::string logPathText() { return util::pathText(logFilePath()); }

[[noreturn]] void onTerminate() {
    std::string message = "std::terminate called";
    if (auto current = std::current_exception()) {
        try {
            // Rethrown only to learn the exception's type and message.
            std::rethrow_exception(current);
        } catch (const std::exception& error) {
            message = fmt::format("Unhandled C++ exception: {}", error.what());
        } catch (...) {
            message = "Unhandled non-standard C++ exception";
        }
    }
    logLine("FATAL", message);
    try {
        showBox(BoxKind::Error,
                fmt::format("The patcher had to stop because of an internal error.\n\nLog file:\n{}", logPathText()));
    } catch (...) {
    }
    // _Exit skips static destructors and atexit handlers, which could fail again in a process
    // already in an unknown state.
    std::_Exit(1);
}

}  // namespace

int showFatalError(std::string_view userText, std::string_view details) {
    logLine("FATAL", details.empty() ? userText : details);
    try {
        // Box failures are swallowed so the caller always receives exit code 1.
        showBox(BoxKind::Error, fmt::format("{}\n\nDiagnostic log:\n{}", userText, logPathText()));
    } catch (...) {
    }
    return 1;
}

void showWarning(std::string_view userText, std::string_view details) {
    try {
        logLine("WARN", details.empty() ? userText : details);
        showBox(BoxKind::Warning, std::string(userText));
    } catch (...) {
    }
}

void installFatalHandlers() {
    std::set_terminate(onTerminate);
    // Passes the log path, so initLog must have run first; before that the path is empty.
    platform::installCrashReporter(logFilePath());
}

}  // namespace quenra::diag
