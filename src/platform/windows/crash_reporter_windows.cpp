#include "platform/crash_reporter.h"

#include <atomic>
#include <cstdio>
#include <cwchar>

#include <windows.h>

#include "platform/windows/crash_report.h"

namespace quenra::platform {
namespace {

constexpr std::size_t kLineCapacity = 256;

// Prepared before any crash: the filter runs in a damaged process (perhaps out of stack) and
// allocates nothing. Only the first crashing thread reports; the buffers are its alone.
wchar_t gLogPath[32768];
std::atomic<bool> gShowBox{true};
std::atomic_flag gReporting = ATOMIC_FLAG_INIT;
char gLine[kLineCapacity * 2];
wchar_t gBoxText[kLineCapacity + 32768];

// What snprintf put into a buffer of `capacity` bytes, given what it answered.
std::size_t writtenLength(int length, std::size_t capacity) {
    if (length < 0) return 0;
    return static_cast<std::size_t>(length) < capacity ? static_cast<std::size_t>(length) : capacity - 1;
}

std::size_t formatMessage(char* buffer, std::size_t capacity, std::uint32_t code, const void* address) {
    const int length =
        std::snprintf(buffer, capacity, "Unhandled Windows exception 0x%08X at 0x%llx", static_cast<unsigned>(code),
                      static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
    return writtenLength(length, capacity);
}

// The log line format, with the same thread number as ordinary lines (FNV-1a over the 4
// little-endian bytes of the thread id).
std::size_t formatFatalLine(char* buffer, std::size_t capacity, std::uint32_t code, const void* address) {
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    const std::uint32_t id = ::GetCurrentThreadId();
    std::uint64_t hash = 14695981039346656037ull;
    for (int i = 0; i < 4; ++i) {
        hash ^= (id >> (8 * i)) & 0xFF;
        hash *= 1099511628211ull;
    }
    char message[kLineCapacity];
    formatMessage(message, sizeof message, code, address);
    const int length =
        std::snprintf(buffer, capacity, "[%04u-%02u-%02u %02u:%02u:%02u.%03u] [FATAL] [thread %llu] %s\n", now.wYear,
                      now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds,
                      static_cast<unsigned long long>(hash), message);
    return writtenLength(length, capacity);
}

void writeAll(HANDLE file, const char* bytes, std::size_t length) {
    DWORD written = 0;
    if (file && file != INVALID_HANDLE_VALUE) ::WriteFile(file, bytes, static_cast<DWORD>(length), &written, nullptr);
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* exception) {
    if (gReporting.test_and_set()) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD* record = exception ? exception->ExceptionRecord : nullptr;
    const std::uint32_t code = record ? record->ExceptionCode : 0;
    const void* address = record ? record->ExceptionAddress : nullptr;

    char* line = gLine;
    const std::size_t length = formatFatalLine(line, sizeof gLine, code, address);
    if (gLogPath[0] != L'\0') {
        HANDLE log = ::CreateFileW(gLogPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        writeAll(log, line, length);
        if (log != INVALID_HANDLE_VALUE) ::CloseHandle(log);
    }
    writeAll(::GetStdHandle(STD_ERROR_HANDLE), line, length);
    ::OutputDebugStringA(line);

    if (gShowBox.load() && hasDesktopSession()) {
        std::swprintf(gBoxText, sizeof gBoxText / sizeof gBoxText[0],
                      L"The patcher encountered a fatal Windows error (0x%08X).\n\nLog file:\n%ls",
                      static_cast<unsigned>(code), gLogPath);
        ::MessageBoxW(nullptr, gBoxText, L"Quenra Patcher - Error",
                      MB_OK | MB_ICONERROR | MB_TOPMOST | MB_SETFOREGROUND);
    }
    // Windows goes on with its default handling and ends the process.
    return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

std::string windows::unhandledExceptionMessage(std::uint32_t code, const void* address) {
    char message[kLineCapacity];
    const std::size_t length = formatMessage(message, sizeof message, code, address);
    return std::string(message, length);
}

std::wstring windows::unhandledExceptionBoxText(std::uint32_t code, const std::wstring& logFile) {
    wchar_t prefix[64];
    std::swprintf(prefix, sizeof prefix / sizeof prefix[0], L"The patcher encountered a fatal Windows error (0x%08X).",
                  static_cast<unsigned>(code));
    return std::wstring(prefix) + L"\n\nLog file:\n" + logFile;
}

void windows::setCrashMessageBoxShown(bool shown) { gShowBox.store(shown); }

void installCrashReporter(const std::filesystem::path& logFile) {
    const std::wstring& native = logFile.native();
    // A path too long for the buffer is dropped rather than cut short into another file's name.
    const std::size_t length = native.size() < sizeof gLogPath / sizeof gLogPath[0] ? native.size() : 0;
    std::wmemcpy(gLogPath, native.data(), length);
    gLogPath[length] = L'\0';
    ::SetUnhandledExceptionFilter(onUnhandledException);
}

bool hasDesktopSession() {
    // Services and other non-interactive window stations cannot show a message box to anyone.
    HWINSTA station = ::GetProcessWindowStation();
    if (!station) return false;
    USEROBJECTFLAGS flags{};
    DWORD needed = 0;
    if (!::GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

}  // namespace quenra::platform
