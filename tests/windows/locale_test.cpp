/*
 * Checks that localeNameFromWindows returns a Windows locale name unchanged when it is usable and
 * an empty string otherwise, and that userLanguage gives a name passing that same check.
 */
#include "platform/windows/locale.h"

#include <gtest/gtest.h>

#include <string>

#include <windows.h>

namespace quenra::platform::windows {
namespace {

TEST(WindowsLocale, LocaleNameIsKeptWholeWhenItIsUsable) {
    struct Case {
        std::wstring name;
        const char* kept;
    };
    // Kept names keep their letter case, so no normalising takes place; each name mapped to empty
    // differs from a kept one by a single feature, such as a leading dash or digit, a space, an
    // underscore suffix, a non-ASCII letter, an embedded null or excess length.
    const Case cases[] = {
        {L"de-AT", "de-AT"},
        {L"pt-BR", "pt-BR"},
        {L"EN-us", "EN-us"},
        {L"fr", "fr"},
        {L"fil-PH", "fil-PH"},  // three letters: "fi" would be Finnish
        {L"sr-Latn-RS", "sr-Latn-RS"},
        {L"es-419", "es-419"},
        {L"", ""},
        {L"-DE", ""},
        {L"9z", ""},
        {L"de AT", ""},
        {L"de_AT.UTF-8", ""},
        {L"\u00e9s-ES", ""},
        {L"x-\xD800", ""},  // unpaired surrogate
        {std::wstring(L"de\0AT", 5), ""},
        {std::wstring(LOCALE_NAME_MAX_LENGTH + 1, L'a'), ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(localeNameFromWindows(c.name), c.kept) << c.name.size();
    }
}

TEST(WindowsLocale, UserLanguageIsAUsableLocaleName) {
    const std::string name = userLanguage();
    // Widening byte by byte is exact only for ASCII text, so any other byte in the name makes the
    // comparison fail.
    const std::wstring wide(name.begin(), name.end());
    EXPECT_EQ(localeNameFromWindows(wide), name);
}

}  // namespace
}  // namespace quenra::platform::windows
