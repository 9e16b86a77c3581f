#include <windows.h>

#include "platform/windows/long_path.h"

namespace quenra::platform::windows {
namespace {

bool startsWith(const std::wstring& text, std::wstring_view prefix) { return text.rfind(prefix, 0) == 0; }

std::wstring fullPathName(const std::wstring& path) {
    std::wstring full(32768, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0 || length >= full.size()) return {};
    full.resize(length);
    return full;
}

}  // namespace

std::wstring extendedLengthPath(const std::filesystem::path& path) {
    try {
        const std::wstring& native = path.native();
        if (native.size() < MAX_PATH || startsWith(native, L"\\\\?\\") || startsWith(native, L"\\\\.\\")) {
            return native;
        }
        // A NUL would end the text early for the system; such a path fails as it is.
        if (native.find(L'\0') != std::wstring::npos) return native;
        const std::wstring full = fullPathName(native);
        if (full.empty()) return native;
        if (startsWith(full, L"\\\\?\\") || startsWith(full, L"\\\\.\\")) return full;
        if (startsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
        return L"\\\\?\\" + full;
    } catch (...) {
        // Only allocation can throw; the unchanged path fails in the call as it would have.
        return path.native();
    }
}

}  // namespace quenra::platform::windows
