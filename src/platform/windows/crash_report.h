#pragma once

#include <cstdint>
#include <string>

// Texts of the last words for a Windows structured exception that nothing handled, and a switch for
// tests. The filter itself is installed by installCrashReporter (platform/crash_reporter.h).
namespace quenra::platform::windows {

// "Unhandled Windows exception 0x{:08X} at {}": the code as eight upper-case hexadecimal digits,
// the address as "0x" and lower-case hexadecimal digits without padding.
std::string unhandledExceptionMessage(std::uint32_t code, const void* address);

// "The patcher encountered a fatal Windows error (0x{:08X}).\n\nLog file:\n{}".
std::wstring unhandledExceptionBoxText(std::uint32_t code, const std::wstring& logFile);

// Whether the filter shows its message box (default true; tests that crash on purpose turn it off
// so that nothing waits for a click).
void setCrashMessageBoxShown(bool shown);

}  // namespace quenra::platform::windows
