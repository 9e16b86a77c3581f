#include "patch/safe_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/test_environment.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

struct PathCase {
    std::string text;
    bool safe;
};

TEST(SafeRelativePath, AcceptsAndRefusesByRule) {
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
        EXPECT_EQ(isSafeRelativePath(fs::path(c.text)), c.safe) << "path: " << c.text;
    }
}

TEST(SafeManifestText, AcceptsAndRefusesByRule) {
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
    EXPECT_TRUE(isReservedDeviceName("CON. ."));
    EXPECT_TRUE(isReservedDeviceName("com1.tar.gz"));
    EXPECT_TRUE(isReservedDeviceName("Lpt9"));
    EXPECT_FALSE(isReservedDeviceName("COM10"));
    EXPECT_FALSE(isReservedDeviceName("CONSOLE"));
    EXPECT_FALSE(isReservedDeviceName("com0"));
    EXPECT_FALSE(isReservedDeviceName("lpt"));
    EXPECT_FALSE(isReservedDeviceName(""));
}

TEST(NetworkText, BackslashIsASeparatorAndBadBytesAreRefused) {
    EXPECT_EQ(pathFromNetworkText("a\\b.txt"), fs::path("a/b.txt"));
    EXPECT_FALSE(pathFromNetworkText("a\xC0\xAF"));
    EXPECT_FALSE(pathFromNetworkText("a\0b"s));
    EXPECT_EQ(pathKey(fs::path("Data\\Sub/FILE.Bin")), "data/sub/file.bin");
}

class ResolveBelowTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test::makeTempFolder("resolve");
        base = root / "game";
        outside = root / "outside";
        fs::create_directories(base / "data");
        fs::create_directories(outside);
        std::ofstream(base / "data" / "file.bin") << "x";
    }
    fs::path root, base, outside;
};

TEST_F(ResolveBelowTest, ExistingAndNotYetExistingPathsResolveInside) {
    EXPECT_EQ(resolveBelow(base, "data/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
    EXPECT_EQ(resolveBelow(base, "new/dir/file.bin"), fs::weakly_canonical(base) / "new/dir/file.bin");
    EXPECT_EQ(resolveBelow(base, "data\\file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, LinkLeadingOutsideIsRefusedAndLinkInsideIsFollowed) {
    fs::create_directory_symlink(outside, base / "escape");
    fs::create_directory_symlink(base / "data", base / "alias");
    EXPECT_FALSE(resolveBelow(base, "escape/a.txt"));
    EXPECT_FALSE(resolveBelow(base, "escape"));
    EXPECT_EQ(resolveBelow(base, "alias/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, BaseReachedThroughALinkStillContainsItsFiles) {
    fs::create_directory_symlink(base, root / "game-link");
    EXPECT_EQ(resolveBelow(root / "game-link", "data/file.bin"), fs::weakly_canonical(base / "data/file.bin"));
}

TEST_F(ResolveBelowTest, CaseChangedDirectoryStaysBelowTheBase) {
    const auto resolved = resolveBelow(base, "DATA/file.bin");
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->parent_path().parent_path(), fs::weakly_canonical(base));
}

TEST_F(ResolveBelowTest, UnsafeOrBaseItselfIsRefused) {
    EXPECT_FALSE(resolveBelow(base, "../outside/x"));
    EXPECT_FALSE(resolveBelow(base, "data/../../outside"));
    EXPECT_FALSE(resolveBelow(base, ""));
    EXPECT_FALSE(resolveBelow(base, "."));
    EXPECT_FALSE(resolveBelow(base, "/etc/passwd"));
}

}  // namespace
}  // namespace quenra::patch
