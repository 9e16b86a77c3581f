/*
 * Linux answers for process_info.h, each a thin wrapper over one system or C library call.
 */
#include "platform/process_info.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/syscall.h>
#include <unistd.h>

namespace quenra::platform {

std::uint64_t monotonicMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Seconds and nanoseconds fold into milliseconds, dropping the rest: 12 s and 345678901 ns
    // give 12345.
    return static_cast<std::uint64_t>(now.tv_sec) * 1000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
}

std::uint32_t currentThreadId() {
    // The kernel's id of the thread, taken through the raw syscall rather than from a pthread
    // handle.
    return static_cast<std::uint32_t>(::syscall(SYS_gettid));
}

std::uint32_t currentProcessId() { return static_cast<std::uint32_t>(::getpid()); }

bool stopCurrentProcess() { return ::raise(SIGSTOP) == 0; }

std::optional<std::string> environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value is treated as unset, as the header promises.
    if (!value || !*value) return std::nullopt;
    return std::string(value);
}

bool setEnvironmentVariable(const char* name, const char* value) {
    // The last argument, 1, replaces a value that is already set.
    return ::setenv(name, value, 1) == 0;
}

std::string_view systemNameInTexts() { return "system"; }

std::string_view systemProxyFoundText() { return "System proxy detected for download fallback"; }

std::string_view systemProxyMissingText() { return "No system proxy detected for download fallback"; }

std::string systemErrorText(int errorNumber) {
    char buffer[256] = {};
    // GNU strerror_r answers a pointer that may or may not be the buffer.
    const char* text = ::strerror_r(errorNumber, buffer, sizeof buffer);
    // A null answer falls back to "error" followed by the number.
    return text ? std::string(text) : std::string("error ") + std::to_string(errorNumber);
}

int lastSystemError() { return errno; }

void writeDebuggerOutput(std::string_view) {
    // Standard error already carries every line here; there is no separate debugger channel.
}

}  // namespace quenra::platform
