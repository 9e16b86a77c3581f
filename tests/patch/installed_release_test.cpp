// The record of the release a complete run left in the game folder, which lets a start without the
// update server play it: kept whole, and believed only while every file looks as it was left.
#include "patch/installed_release.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>

#include "support/test_environment.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;

// Creates missing parent folders first, so SetUp can write into data/ and bin/ of a fresh temp
// folder.
void writeText(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

class InstalledReleaseTest : public ::testing::Test {
protected:
    // The listed sizes match the written text: 4 bytes for a.pak and 10 for the script.
    void SetUp() override {
        writeText(game / "data" / "a.pak", "aaaa");
        writeText(game / "bin" / "game", "#!/bin/sh\n");
        manifest.files.push_back({.localPath = "data/a.pak", .size = 4, .hash = 1});
        manifest.files.push_back({.localPath = "bin/game", .size = 10, .hash = 2});
    }

    // The record is written to a separate state folder, so changes to the game folder never touch
    // it.
    fs::path game = test::makeTempFolder("game");
    fs::path state = test::makeTempFolder("state");
    Manifest manifest{"1.0.3"};
};

TEST_F(InstalledReleaseTest, ReadsBackAndIsBelievedOnlyWhileEveryFileIsAsLeft) {
    const auto captured = InstalledRelease::capture(manifest, "manifests/1.0.3-ab.json", game);
    ASSERT_TRUE(captured);
    std::string error;
    ASSERT_TRUE(captured->write(state / InstalledRelease::kFileName, &error)) << error;
    const auto read = InstalledRelease::read(state / InstalledRelease::kFileName, error);
    ASSERT_TRUE(read) << error;
    EXPECT_EQ(read->version, "1.0.3");
    std::string why;
    // The freshly read record matches the release key it was captured under and the untouched
    // folder.
    EXPECT_TRUE(read->stillInstalled("manifests/1.0.3-ab.json", game, why)) << why;

    const struct {
        const char* name;
        std::function<void()> change;
        const char* release;
    } cases[] = {
        {"another release named", [] {}, "manifests/1.0.4-cd.json"},
        {"a file removed", [&] { fs::remove(game / "data" / "a.pak"); }, "manifests/1.0.3-ab.json"},
        {"a file rewritten to another size", [&] { writeText(game / "data" / "a.pak", "aaaaa"); },
         "manifests/1.0.3-ab.json"},
        {"a file touched",
         [&] {
             // Moving the modification time back one hour, with size and content unchanged, is
             // enough to be refused, so the record depends on each file's time as well as its
             // size.
             fs::last_write_time(game / "bin" / "game",
                                 fs::last_write_time(game / "bin" / "game") - std::chrono::hours(1));
         },
         "manifests/1.0.3-ab.json"},
    };
    // The cases run in order against the same read record. Each must leave why non-empty; then
    // a.pak is restored, and a new capture must still succeed and be writable.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_FALSE(read->stillInstalled(c.release, game, why));
        EXPECT_FALSE(why.empty());
        writeText(game / "data" / "a.pak", "aaaa");
        const auto again = InstalledRelease::capture(manifest, "manifests/1.0.3-ab.json", game);
        ASSERT_TRUE(again);
        ASSERT_TRUE(again->write(state / InstalledRelease::kFileName, &error));
    }
}

TEST_F(InstalledReleaseTest, AnIncompleteFolderIsNeverRecordedAndADamagedRecordIsRefused) {
    // With one listed file gone, capture returns nothing, so no record can describe an incomplete
    // folder.
    fs::remove(game / "bin" / "game");
    EXPECT_FALSE(InstalledRelease::capture(manifest, "manifests/1.0.3-ab.json", game));

    std::string error;
    // A missing record yields no value and no error text, which tells a first start apart from a
    // damaged record.
    EXPECT_FALSE(InstalledRelease::read(state / "absent.json", error));
    EXPECT_TRUE(error.empty()) << "no record is not a fault";
    // Empty text, truncated JSON, a format other than 1, and format 1 with only a release field
    // are each refused with a message.
    for (const char* damaged : {"", "{", R"({"format": 2})", R"({"format": 1, "release": "x"})"}) {
        writeText(state / InstalledRelease::kFileName, damaged);
        EXPECT_FALSE(InstalledRelease::read(state / InstalledRelease::kFileName, error)) << damaged;
        EXPECT_FALSE(error.empty()) << damaged;
    }
}

}  // namespace
}  // namespace quenra::patch
