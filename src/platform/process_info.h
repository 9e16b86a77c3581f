#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quenra::platform {

// Milliseconds since an arbitrary fixed point (system start); never goes backwards.
std::uint64_t monotonicMilliseconds();

// The calling thread's id as the system numbers threads (4 bytes).
std::uint32_t currentThreadId();

// This process's id.
std::uint32_t currentProcessId();

// Stops this process until another one continues or ends it (SIGSTOP); a test hook for tools whose
// tests kill them at chosen points. Answers false where the system has no such stop.
bool stopCurrentProcess();

// Environment access. An unset variable and an empty one both answer empty.
std::optional<std::string> environmentVariable(const char* name);
bool setEnvironmentVariable(const char* name, const char* value);

// How log texts name this system where the Windows build's texts say "Windows" ("Native Windows
// HTTP failed", "Windows error 5", "Windows system proxy"): "system" here. The Windows build answers
// "Windows".
std::string_view systemNameInTexts();

// The download manager's lines about the system proxy: "System proxy detected for download fallback"
// and "No system proxy detected for download fallback" here, "Windows system proxy ..." on Windows.
std::string_view systemProxyFoundText();
std::string_view systemProxyMissingText();

// The system's text for an error number, e.g. "No such file or directory".
std::string systemErrorText(int errorNumber);

// The error number of the calling thread's last failed system call.
int lastSystemError();

// Sends a line to an attached debugger's output, where the system has one.
void writeDebuggerOutput(std::string_view line);

}  // namespace quenra::platform
