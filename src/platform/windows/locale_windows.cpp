#include "platform/windows/locale.h"

#include <windows.h>

#include "platform/windows/wide_text.h"

namespace quenra::platform::windows {

std::string languageFromLocaleName(std::wstring_view name, int reportedLength) {
    try {
        if (reportedLength <= 2 || name.size() < 2) return "en";
        const auto prefix = utf8FromWide(name.substr(0, 2));
        if (!prefix || prefix->size() != 2) return "en";
        std::string language = *prefix;
        for (char& c : language) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return language;
    } catch (...) {
        return "en";
    }
}

std::string userLanguage() {
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    const int length = GetUserDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH);
    if (length <= 0) return "en";
    return languageFromLocaleName(std::wstring_view(name, static_cast<std::size_t>(length) - 1), length);
}

}  // namespace quenra::platform::windows
