#include "platform/windows/links.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdint>

#include "platform/windows/wide_text.h"

namespace quenra::platform::windows {

bool openUrlInBrowser(std::string_view url) {
    try {
        const std::wstring wideUrl = wideFromUtf8(url).value_or(std::wstring());
        if (wideUrl.empty() || wideUrl.find(L'\0') != std::wstring::npos) return false;
        const HINSTANCE result = ShellExecuteW(nullptr, L"open", wideUrl.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
        // The result is a status number dressed as a handle; above 32 means success.
        return reinterpret_cast<std::intptr_t>(result) > 32;
    } catch (...) {
        return false;
    }
}

}  // namespace quenra::platform::windows
