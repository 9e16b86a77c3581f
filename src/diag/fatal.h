#pragma once

#include <string_view>

// User-facing reports of errors that end the run, and warnings that need the user's attention.
// Boxes are SDL message boxes; without a display their text goes to standard error.
namespace quenra::diag {

// Logs FATAL (the details, or the user text when the details are empty) and shows an error box
// "{user}\n\nDiagnostic log:\n{log path}". Answers 1, the process exit code.
int showFatalError(std::string_view userText, std::string_view details);

// Logs WARN (details, or user text) and shows a warning box with the user text. Never throws.
void showWarning(std::string_view userText, std::string_view details);

// Installs the terminate handler and the fatal-signal handlers. Call once, right after initLog.
void installFatalHandlers();

}  // namespace quenra::diag
