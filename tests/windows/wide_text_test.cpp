/*
 * Tests the UTF-8 and UTF-16 conversions used on Windows. A round trip includes a character
 * outside the basic plane, which needs a surrogate pair. Malformed UTF-8 and unpaired surrogates
 * must be refused. The util path helpers must convert both ways, and system error texts must be
 * looked up.
 */
#include "platform/windows/wide_text.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "util/text.h"

namespace quenra::platform::windows {
namespace {

TEST(WindowsWideText, RoundTripsTextOutsideTheBasicPlane) {
    const std::string text = "Spiel \xC3\xBC \xE2\x82\xAC \xF0\x9F\x8E\xAE";  // u-umlaut, euro, game pad
    const auto wide = wideFromUtf8(text);
    ASSERT_TRUE(wide.has_value());
    EXPECT_EQ(*wide, L"Spiel \u00FC \u20AC \U0001F3AE");
    EXPECT_EQ(utf8FromWide(*wide), text);
    EXPECT_EQ(wideFromUtf8(""), std::wstring());
    EXPECT_EQ(utf8FromWide(L""), std::string());
}

TEST(WindowsWideText, MalformedUtf8IsRefused) {
    for (const char* bad : {"\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "ok\xFF"}) {
        EXPECT_FALSE(wideFromUtf8(bad).has_value()) << testing::PrintToString(bad);
    }
}

TEST(WindowsWideText, UnpairedSurrogatesAreRefused) {
    for (const std::wstring& bad :
         {std::wstring(1, L'\xD800'), std::wstring(L"a") + L'\xDC00', std::wstring(L"\xDBFF") + L"b"}) {
        EXPECT_FALSE(utf8FromWide(bad).has_value());
    }
}

// File names on Windows may hold unpaired surrogates; such a path has no UTF-8 text.
TEST(WindowsWideText, PathWithInvalidUtf16HasNoUtf8Text) {
    // The path holds a lone high surrogate. genericText then yields an empty string instead of
    // failing.
    const std::filesystem::path path(std::wstring(L"C:\\game\\") + L'\xD800' + L".pak");
    EXPECT_FALSE(util::utf8FromPath(path).has_value());
    EXPECT_EQ(util::genericText(path), "");
}

TEST(WindowsWideText, PathsConvertAsUtf8BothWays) {
    const auto path = util::pathFromUtf8(
        "data/\xC3\xBC"
        "ber.pak");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(path->native(), L"data/\u00FCber.pak");
    EXPECT_EQ(util::utf8FromPath(*path),
              "data/\xC3\xBC"
              "ber.pak");
    // genericText turns backslash separators into forward slashes.
    EXPECT_EQ(util::genericText(std::filesystem::path(L"a\\b\\c")), "a/b/c");
}

TEST(WindowsWideText, ErrorTextsComeFromTheSystem) {
    const std::string text = windowsErrorText(ERROR_FILE_NOT_FOUND);
    EXPECT_FALSE(text.empty());
    EXPECT_NE(text, "error 2");
    EXPECT_NE(text.back(), '\n');
    // A code the system has no text for falls back to "error " followed by the code in decimal.
    EXPECT_EQ(windowsErrorText(0xDEADBEEFu), "error 3735928559");
}

}  // namespace
}  // namespace quenra::platform::windows
