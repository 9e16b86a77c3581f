#pragma once

#include <filesystem>

// Last words for crashes that no code handles (invalid memory access, illegal instruction,
// arithmetic fault): one FATAL line in the log format, then the default handling ends the process.
namespace quenra::platform {

// Installs the handlers. `logFile` is where the FATAL line is appended (besides standard error);
// it is copied, so the caller's path may go away. Safe to call again to change the file.
void installCrashReporter(const std::filesystem::path& logFile);

// True when a desktop session can show windows and message boxes.
bool hasDesktopSession();

}  // namespace quenra::platform
