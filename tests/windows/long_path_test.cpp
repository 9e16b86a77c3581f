/*
 * Tests extendedLengthPath and the platform file calls on paths longer than MAX_PATH. The table
 * fixes the threshold and the outputs: a short path is returned untouched, while a long one comes
 * back absolute, with backslashes, with dot segments resolved and under the "\\?\" or "\\?\UNC\"
 * prefix. Already prefixed and device paths pass unchanged. The second test shows that a relative
 * path gets the current directory in front. The last test builds a real folder tree more than 400
 * characters deep and writes, replaces, stamps, flushes and reads a file in it.
 */
#include "platform/windows/long_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/files.h"
#include "support/windows_test_environment.h"

namespace quenra::platform::windows {
namespace {

// Each name is short enough to be one folder, while two or three of them push a path past
// MAX_PATH.
const std::wstring kLongName(120, L'n');

TEST(WindowsLongPath, PathsFromMaxPathOnGetThePrefixInTheirSystemForm) {
    const std::wstring folder = L"C:\\Spiele Ordner (Pr\u00FCfung)\\" + kLongName + L"\\" + kLongName;
    struct Case {
        const char* what;
        std::wstring path;
        std::wstring expected;
    };
    // With MAX_PATH at 260, "C:\" plus 256 letters is 259 characters and is left alone, while
    // "C:\" plus 257 letters is 260 and gets the prefix; a path reaching MAX_PATH characters is
    // therefore already long.
    const Case cases[] = {
        {"short", L"C:\\Games\\Quenra\\data\\maps\\harbour.map", L"C:\\Games\\Quenra\\data\\maps\\harbour.map"},
        {"one below the limit", L"C:\\" + std::wstring(MAX_PATH - 4, L'a'), L"C:\\" + std::wstring(MAX_PATH - 4, L'a')},
        {"at the limit", L"C:\\" + std::wstring(MAX_PATH - 3, L'a'), L"\\\\?\\C:\\" + std::wstring(MAX_PATH - 3, L'a')},
        {"long", folder + L"\\data\\x.tex", L"\\\\?\\" + folder + L"\\data\\x.tex"},
        // "\\?\" takes every character literally, so the system form comes first.
        {"forward slashes, dot and dot-dot",
         L"C:/Spiele Ordner (Pr\u00FCfung)/" + kLongName + L"/./old/../" + kLongName + L"/data/x.tex",
         L"\\\\?\\" + folder + L"\\data\\x.tex"},
        {"network share", L"\\\\server\\share\\" + kLongName + L"\\" + kLongName + L"\\x.tex",
         L"\\\\?\\UNC\\server\\share\\" + kLongName + L"\\" + kLongName + L"\\x.tex"},
        {"already prefixed", L"\\\\?\\" + folder, L"\\\\?\\" + folder},
        {"device namespace", L"\\\\.\\" + folder, L"\\\\.\\" + folder},
        {"empty", L"", L""},
    };
    for (const Case& c : cases) EXPECT_EQ(extendedLengthPath(c.path), c.expected) << c.what;
}

TEST(WindowsLongPath, RelativeLongPathBecomesAbsolute) {
    const std::wstring relative = kLongName + L"\\" + kLongName + L"\\" + kLongName;
    const std::wstring extended = extendedLengthPath(relative);
    ASSERT_EQ(extended.rfind(L"\\\\?\\", 0), 0u) << extended;
    // substr(4) drops the four prefix characters, leaving the plain path to test.
    EXPECT_TRUE(std::filesystem::path(extended.substr(4)).is_absolute());
    // The relative text ends the result unchanged, so only the current directory was put in front
    // of it.
    EXPECT_EQ(extended.substr(extended.size() - relative.size()), relative);
}

// The file calls of the platform layer work on a game file whose path is well over 260 characters.
TEST(WindowsLongPath, FilesBeyondMaxPathAreWrittenReplacedAndStamped) {
    std::filesystem::path folder = wintest::makeTempFolder("long");
    for (int level = 0; level < 3; ++level) {
        folder /= kLongName;
        // CreateDirectoryW is given the extended form because the deeper levels lie beyond
        // MAX_PATH.
        ASSERT_TRUE(::CreateDirectoryW(extendedLengthPath(folder).c_str(), nullptr)) << ::GetLastError();
    }
    const auto file = folder / L"stone wall.tex";
    ASSERT_GT(file.native().size(), 400u);

    std::string error;
    ASSERT_TRUE(replaceFileContents(file, "first", false, &error)) << error;
    ASSERT_TRUE(fileStamp(file).has_value());
    EXPECT_EQ(fileStamp(file)->size, 5u);
    const auto staged = folder / L"stone wall.tex.part";
    ASSERT_TRUE(replaceFileContents(staged, "second", false, &error)) << error;
    // After the replace the size is 6, no longer 5, and the staged file has no stamp, so its
    // contents moved into place instead of being copied.
    ASSERT_TRUE(atomicReplace(staged, file, &error)) << error;
    EXPECT_EQ(fileStamp(file)->size, 6u);
    EXPECT_FALSE(fileStamp(staged).has_value());
    EXPECT_TRUE(flushFileToDisk(file, &error)) << error;
    EXPECT_EQ(isWriteProtected(file), std::optional<bool>(false));
    std::FILE* stream = openFile(file, "rb");
    ASSERT_NE(stream, nullptr);
    // Eight zeroed bytes hold the six read and keep a terminating null for the std::string
    // comparison.
    char bytes[8] = {};
    EXPECT_EQ(std::fread(bytes, 1, sizeof bytes, stream), 6u);
    std::fclose(stream);
    EXPECT_EQ(std::string(bytes), "second");
    EXPECT_TRUE(probeWriteAccess(folder / L"probe.tmp"));
}

}  // namespace
}  // namespace quenra::platform::windows
