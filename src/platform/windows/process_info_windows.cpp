/*
 * Windows answers to the platform's process questions: a monotonic clock, thread and process ids,
 * environment variables converted between UTF-8 and UTF-16, Windows error texts and debugger
 * output. stopCurrentProcess always answers false here.
 */
#include "platform/process_info.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace quenra::platform {

std::uint64_t monotonicMilliseconds() { return ::GetTickCount64(); }

std::uint32_t currentThreadId() { return ::GetCurrentThreadId(); }

std::uint32_t currentProcessId() { return ::GetCurrentProcessId(); }

bool stopCurrentProcess() { return false; }

std::optional<std::string> environmentVariable(const char* name) {
    if (!name) return std::nullopt;
    const auto wideName = windows::wideFromUtf8(name);
    if (!wideName || wideName->empty()) return std::nullopt;
    // The value may change between the size query and the read; ask again until it fits.
    std::wstring value(256, L'\0');
    // When the buffer is too small, the call returns the size it needs including the terminator,
    // so the buffer is resized to that. A fit returns the length without it. Example: a 300-unit
    // value first returns 301, then 300, which is below 301.
    while (true) {
        const DWORD length =
            ::GetEnvironmentVariableW(wideName->c_str(), value.data(), static_cast<DWORD>(value.size()));
        // An unset variable and an empty one both give 0, so both answer nothing.
        if (length == 0) return std::nullopt;
        if (length < value.size()) {
            value.resize(length);
            break;
        }
        value.assign(length, L'\0');
    }
    return windows::utf8FromWide(value);
}

bool setEnvironmentVariable(const char* name, const char* value) {
    if (!name || !value) return false;
    const auto wideName = windows::wideFromUtf8(name);
    const auto wideValue = windows::wideFromUtf8(value);
    // Text that is not valid UTF-8 is refused.
    if (!wideName || wideName->empty() || !wideValue) return false;
    return ::SetEnvironmentVariableW(wideName->c_str(), wideValue->c_str()) != 0;
}

std::string_view systemNameInTexts() { return "Windows"; }

std::string_view systemProxyFoundText() { return "Windows system proxy detected for download fallback"; }

std::string_view systemProxyMissingText() { return "No Windows system proxy detected for download fallback"; }

std::string systemErrorText(int errorNumber) {
    // The cast keeps the bit pattern, so Windows codes above INT_MAX survive the trip through int.
    return windows::windowsErrorText(static_cast<std::uint32_t>(errorNumber));
}

int lastSystemError() { return static_cast<int>(::GetLastError()); }

void writeDebuggerOutput(std::string_view line) {
    // The call takes a zero-terminated text; an embedded zero would cut the line short, which only
    // shortens what a debugger shows.
    const std::string text(line);
    ::OutputDebugStringA(text.c_str());
}

}  // namespace quenra::platform
