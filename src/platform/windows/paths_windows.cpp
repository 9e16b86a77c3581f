#include "platform/paths.h"

#include <string>
#include <system_error>

#include <windows.h>

#include "platform/windows/module_path.h"

namespace quenra::platform {
namespace {

constexpr DWORD kInitialModuleBuffer = 512;
constexpr DWORD kLongestPath = 32768;

// A folder variable is used when it holds 1 to 32,767 units; an empty or unset one is not.
std::optional<std::filesystem::path> usableFolderVariable(const wchar_t* name) {
    std::wstring value(kLongestPath, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 || length >= value.size()) return std::nullopt;
    value.resize(length);
    return std::filesystem::path(value);
}

}  // namespace

std::filesystem::path executablePath() { return windows::moduleFilePath(nullptr); }

std::filesystem::path windows::moduleFilePath(HMODULE module) {
    std::wstring buffer;
    DWORD size = kInitialModuleBuffer;
    ::SetLastError(ERROR_SUCCESS);
    while (true) {
        buffer.assign(size, L'\0');
        const DWORD length = ::GetModuleFileNameW(module, buffer.data(), size);
        if (length == 0) return {};
        // A path that fills the buffer except for its terminator is complete unless the system says
        // the buffer was too small (older systems truncate without saying so at exactly size - 1).
        const bool truncated = length >= size || (length == size - 1 && ::GetLastError() == ERROR_INSUFFICIENT_BUFFER);
        if (!truncated) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        if (size >= kLongestPath) return {};
        size = size * 2 > kLongestPath ? kLongestPath : size * 2;
    }
}

std::optional<std::filesystem::path> systemTemporaryDirectory() {
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    if (!error && !path.empty() && path.is_absolute()) return path;
    std::wstring buffer(kLongestPath, L'\0');
    const DWORD length = ::GetTempPathW(kLongestPath, buffer.data());
    if (length < 1 || length >= kLongestPath) return std::nullopt;
    buffer.resize(length);
    std::filesystem::path fallback(buffer);
    if (!fallback.is_absolute()) return std::nullopt;
    return fallback;
}

std::optional<std::filesystem::path> userTemporaryBase() { return systemTemporaryDirectory(); }

std::optional<std::filesystem::path> userStateBase() { return usableFolderVariable(L"LOCALAPPDATA"); }

std::optional<std::filesystem::path> userConfigBase() { return usableFolderVariable(L"LOCALAPPDATA"); }

// The single-instance lock is a named kernel object on Windows; no runtime folder is needed.
std::optional<std::filesystem::path> userRuntimeDirectory() { return std::nullopt; }

}  // namespace quenra::platform
