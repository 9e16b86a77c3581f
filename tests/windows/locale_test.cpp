#include "platform/windows/locale.h"

#include <gtest/gtest.h>

#include <string>

namespace quenra::platform::windows {
namespace {

TEST(WindowsLocale, LanguageIsTheFirstTwoCharactersInLowerCase) {
    struct Case {
        std::wstring name;
        int reportedLength;
        const char* language;
    };
    const Case cases[] = {
        {L"de-AT", 6, "de"},
        {L"pt-BR", 6, "pt"},
        {L"EN-us", 6, "en"},
        {L"fr", 3, "fr"},
        {L"f", 2, "en"},
        {L"", 1, "en"},
        {L"", 0, "en"},
        {L"\u00e9s-ES", 6, "en"},  // two characters, three UTF-8 bytes
        {L"\xD800x-XX", 6, "en"},  // unpaired surrogate
        {L"sr-Latn-RS", 11, "sr"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(languageFromLocaleName(c.name, c.reportedLength), c.language) << c.reportedLength;
    }
}

TEST(WindowsLocale, UserLanguageIsATwoLetterCode) {
    const std::string language = userLanguage();
    ASSERT_EQ(language.size(), 2u) << language;
    for (const char c : language) EXPECT_TRUE(c >= 'a' && c <= 'z') << language;
}

}  // namespace
}  // namespace quenra::platform::windows
