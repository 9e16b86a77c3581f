#include "platform/windows/locale.h"

#include <windows.h>

#include <vector>

namespace quenra::platform::windows {
namespace {

bool isAsciiLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

// The first of the user's display languages, in the order chosen in Settings.
std::wstring firstDisplayLanguage() {
    ULONG languages = 0;
    ULONG size = 0;
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &languages, nullptr, &size) || size == 0) return {};
    std::vector<wchar_t> names(size);
    if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &languages, names.data(), &size) || languages == 0) return {};
    // A list of names, each ended by a NUL; the first is the one Windows itself shows.
    return std::wstring(names.data());
}

std::wstring regionalFormat() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (length <= 1) return {};
    return std::wstring(name, static_cast<std::size_t>(length) - 1);
}

}  // namespace

std::string localeNameFromWindows(std::wstring_view name) {
    if (name.empty() || name.size() > LOCALE_NAME_MAX_LENGTH || !isAsciiLetter(name.front())) return {};
    std::string result;
    for (const wchar_t c : name) {
        if (!isAsciiLetter(c) && !(c >= L'0' && c <= L'9') && c != L'-') return {};
        result.push_back(static_cast<char>(c));
    }
    return result;
}

std::string userLanguage() {
    try {
        for (const std::wstring& name : {firstDisplayLanguage(), regionalFormat()}) {
            if (std::string usable = localeNameFromWindows(name); !usable.empty()) return usable;
        }
    } catch (...) {
        // Only allocation can throw here.
    }
    return "en";
}

}  // namespace quenra::platform::windows
