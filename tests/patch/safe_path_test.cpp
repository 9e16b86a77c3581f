/*
 * Checks the path-safety rules. isSafeRelativePath and safeTextKey accept or refuse relative
 * paths, refusing drives, UNC and absolute forms, dot and empty segments, trailing dots or spaces,
 * reserved device names, forbidden characters, control bytes, bad UTF-8 and embedded NUL.
 * isSafeManifestText applies a looser rule to manifest text. The key functions fold case and unify
 * separators. resolveBelow resolves a relative path under a base folder, following directory links
 * only while they stay inside it.
 */
#include "patch/safe_path.h"
#include "util/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>

#include "support/test_environment.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// A path text and whether it is expected to be accepted.
struct PathCase {
    std::string text;
    bool safe;
};

TEST(SafeRelativePath, AcceptsAndRefusesByRule) {
    // COM10, CONSOLE, com0 and lpt are accepted, while con, Con.txt, nul.tar.gz, COM1 and
    // a/lpt9.log are refused; the "s" suffix keeps the embedded NUL in the last string.
    const PathCase cases[] = {
        {"a/b.txt", true},         {"a\\b.txt", true},        {"data/\xC3\xBCmlaut.bin", true},
        {"", false},               {"/a", false},             {"\\a", false},
        {"C:a", false},            {"C:\\a", false},          {"\\\\server\\share\\a", false},
        {"\\\\?\\C:\\a", false},   {"//server/share", false}, {"a/./b", false},
        {"a//b", false},           {"a/b/", false},           {"a/../b", false},
        {"../a", false},           {".", false},              {"..", false},
        {"a/b.", false},           {"a/b ", false},           {"dir./a", false},
        {"con", false},            {"Con.txt", false},        {"x/aux", false},
        {"nul.tar.gz", false},     {"COM1", false},           {"a/lpt9.log", false},
        {"COM10", true},           {"CONSOLE", true},         {"com0", true},
        {"lpt", true},             {"a\tb", false},           {"a<b", false},
        {"a>b", false},            {"a:b", false},            {"a\"b", false},
        {"a|b", false},            {"a?b", false},            {"a*b", false},
        {"a\x1f", false},          {"bad\xFF.bin", false},    {"a\0b"s, false},
    };
    for (const auto& c : cases) {
        // A folder walk's text is judged as the path it spells.
        EXPECT_EQ(safeTextKey(c.text).has_value(), c.safe) << "text: " << c.text;
        // When pathFromUtf8 rejects the bytes, the path check only runs where fs::path holds char,
        // because only there can such a name be a path.
        if (const auto path = util::pathFromUtf8(c.text)) {
            EXPECT_EQ(isSafeRelativePath(*path), c.safe) << "path: " << c.text;
        } else if constexpr (std::is_same_v<fs::path::value_type, char>) {
            // Names that are not UTF-8 exist only where paths are bytes.
            EXPECT_EQ(isSafeRelativePath(fs::path(c.text)), c.safe) << "path: " << c.text;
        }
    }
}

TEST(SafePathKey, TextAndPathGiveTheSameFoldedKey) {
    const std::string text = "Data\\Sub/F\xC3\x9CLE.BIN";
    // Backslashes become slashes and ASCII letters are lowered; the non-ASCII bytes stay unchanged
    // in the expected key.
    EXPECT_EQ(safeTextKey(text), "data/sub/f\xC3\x9Cle.bin");
    EXPECT_EQ(safeTextKey(text), safePathKey(*util::pathFromUtf8(text)));
}

TEST(SafeManifestText, AcceptsAndRefusesByRule) {
    // For manifest text, "con.txt" and backslashes are accepted, unlike the relative-path rule;
    // empty, dot and doubled segments are still refused.
    const PathCase cases[] = {
        {"manifest/a.bin", true},   {"manifest//a.bin", false}, {"manifest/a/", false},
        {"manifest/./a", false},    {"C:x", false},             {"\\manifest\\a", false},
        {"/manifest/a", false},     {"", false},                {"manifest/../a", false},
        {"manifest/con.txt", true}, {"a\0b"s, false},           {"manifest\\a.bin", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeManifestText(c.text), c.safe) << "text: " << c.text;
    }
}

TEST(ReservedDeviceName, StripsTrailingDotsSpacesAndExtensions) {
    EXPECT_TRUE(isReservedDeviceName("con"));
    // Trailing dots and spaces are stripped and everything after the first dot is ignored, so
    // "CON. ." and "com1.tar.gz" both match, in any case.
    EXPECT_TRUE(isReservedDeviceName("CON. ."));
    EXPECT_TRUE(isReservedDeviceName("com1.tar.gz"));
    EXPECT_TRUE(isReservedDeviceName("Lpt9"));
    EXPECT_TRUE(isReservedDeviceName("aUx"));
    EXPECT_TRUE(isReservedDeviceName("Prn.log"));
    EXPECT_TRUE(isReservedDeviceName("nUL"));
    EXPECT_FALSE(isReservedDeviceName("COM10"));
    EXPECT_FALSE(isReservedDeviceName("CONSOLE"));
    EXPECT_FALSE(isReservedDeviceName("com0"));
    EXPECT_FALSE(isReservedDeviceName("lpt"));
    EXPECT_FALSE(isReservedDeviceName(""));
}

TEST(NetworkText, BackslashIsASeparatorAndBadBytesAreRefused) {
    EXPECT_EQ(pathFromNetworkText("a\\b.txt"), fs::path("a/b.txt"));
    // An invalid byte sequence and an embedded NUL both give no path.
    EXPECT_FALSE(pathFromNetworkText("a\xC0\xAF"));
    EXPECT_FALSE(pathFromNetworkText("a\0b"s));
    // pathKey also treats backslashes as separators and lowers the case.
    EXPECT_EQ(pathKey(fs::path("Data\\Sub/FILE.Bin")), "data/sub/file.bin");
}

class ResolveBelowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The layout is root/game/data/file.bin and an empty root/outside; base is root/game.
        root = test::makeTempFolder("resolve");
        base = root / "game";
        outside = root / "outside";
        fs::create_directories(base / "data");
        fs::create_directories(outside);
        std::ofstream(base / "data" / "file.bin") << "x";
    }
    // Windows lets only privileged users (or developer mode) make links; without the right there
    // is nothing to follow and the cases that need one are skipped.
    static bool makeDirectoryLink(const fs::path& target, const fs::path& link) {
        // Uses the error_code overload, so a refused link returns false instead of throwing.
        std::error_code error;
        fs::create_directory_symlink(target, link, error);
        return !error;
    }
    fs::path root, base, outside;
};

TEST_F(ResolveBelowTest, ExistingAndNotYetExistingPathsResolveInside) {
    // A missing tail is appended to the weakly canonical base, and a backslash counts as a
    // separator.
    EXPECT_EQ(resolveBelow(base, "data/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
    EXPECT_EQ(resolveBelow(base, "new/dir/file.bin"), fs::weakly_canonical(base) / "new/dir/file.bin");
    EXPECT_EQ(resolveBelow(base, "data\\file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, LinkLeadingOutsideIsRefusedAndLinkInsideIsFollowed) {
    if (!makeDirectoryLink(outside, base / "escape") || !makeDirectoryLink(base / "data", base / "alias")) {
        GTEST_SKIP() << "this user may not make directory links";
    }
    // A link pointing outside is refused both as a folder on the way and as the final name, while
    // the inside link resolves to its target.
    EXPECT_FALSE(resolveBelow(base, "escape/a.txt"));
    EXPECT_FALSE(resolveBelow(base, "escape"));
    EXPECT_EQ(resolveBelow(base, "alias/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, BaseReachedThroughALinkStillContainsItsFiles) {
    if (!makeDirectoryLink(base, root / "game-link")) GTEST_SKIP() << "this user may not make directory links";
    // A base reached through a link still resolves to the canonical target's files.
    EXPECT_EQ(resolveBelow(root / "game-link", "data/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, CaseChangedDirectoryStaysBelowTheBase) {
    const auto resolved = resolveBelow(base, "DATA/file.bin");
    ASSERT_TRUE(resolved);
    // Whether or not "DATA" matches "data" on this file system, the result sits two levels under
    // the canonical base.
    EXPECT_EQ(resolved->parent_path().parent_path(), fs::weakly_canonical(base));
}

TEST_F(ResolveBelowTest, UnsafeOrBaseItselfIsRefused) {
    // Parent escapes, an empty path, "." and absolute paths are all refused.
    EXPECT_FALSE(resolveBelow(base, "../outside/x"));
    EXPECT_FALSE(resolveBelow(base, "data/../../outside"));
    EXPECT_FALSE(resolveBelow(base, ""));
    EXPECT_FALSE(resolveBelow(base, "."));
    EXPECT_FALSE(resolveBelow(base, "/etc/passwd"));
}

}  // namespace
}  // namespace quenra::patch
