// A CDN folder on a disk that is too small: publish refuses before copying when the free space
// cannot hold the new objects, and a disk that fills during the copy is named as such, with the
// live release left as it was. Both run on a real small file system (a tmpfs mounted for the test)
// where one can be made; without one, the refusal before copying runs against the free space the
// tool's test hook reports, and the full disk during a copy is skipped.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "cdn_fixture.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

constexpr std::size_t kBigFile = 3 * 1024 * 1024;

std::string noise(std::size_t size, unsigned seed) {
    std::mt19937_64 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    return bytes;
}

fs::path systemTool(const char* name) {
    for (const char* folder : {"/usr/bin", "/bin", "/usr/sbin", "/sbin"}) {
        if (fs::exists(fs::path(folder) / name)) return fs::path(folder) / name;
    }
    return {};
}

class FullDiskTest : public PublishFolderTest {
protected:
    // A live release of the game and two 3 MiB files in a CDN folder on an 8 MiB tmpfs, which
    // leaves less than 2 MiB free; without a tmpfs, in a folder of the normal disk.
    void SetUp() override {
        makeBuild("full-disk", 2);
        fs::create_directories(cdn_);
        const fs::path mount = systemTool("mount");
        smallDisk_ = !mount.empty() &&
                     quenra::test::runProgram(mount, {"-t", "tmpfs", "-o", "size=8m", "tmpfs", cdn_.string()})
                             .exitCode == 0;
        writeFile(build_ / "data/big1.pak", noise(kBigFile, 1));
        writeFile(build_ / "data/big2.pak", noise(kBigFile, 2));
        const auto live = publish();
        ASSERT_EQ(live.exitCode, 0) << live.output;
    }
    void TearDown() override {
        if (smallDisk_) quenra::test::runProgram(systemTool("umount"), {cdn_.string()});
    }

    bool smallDisk_ = false;
};

TEST_F(FullDiskTest, PublishRefusesBeforeCopyingWhatTheDiskCannotHold) {
    writeFile(build_ / "data/big3.pak", noise(kBigFile, 3));
    const std::vector<std::string> before = treeOf(cdn_);
    std::map<std::string, std::string> environment;
    if (!smallDisk_) environment["QUENRA_CDN_TEST_FREE_BYTES"] = std::to_string(2 * 1024 * 1024);
    const auto refused = quenra::test::runProgram(
        cdnExecutable(),
        {"publish", build_.string(), cdn_.string(), "--config", config_.string(), "--progress", "lines"},
        environment);
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.output, HasSubstr("for new objects: No space left on device"));
    // Refused before any file was read: no progress line, nothing written.
    EXPECT_THAT(refused.output, ::testing::Not(HasSubstr("big1.pak")));
    EXPECT_EQ(treeOf(cdn_), before);
}

TEST_F(FullDiskTest, ADiskThatFillsDuringTheCopyIsNamedAndTheLiveReleaseStays) {
    if (!smallDisk_) GTEST_SKIP() << "no small file system can be mounted here";
    // The same sizes as the live files: the check before copying expects them to be reused.
    writeFile(build_ / "data/big1.pak", noise(kBigFile, 4));
    writeFile(build_ / "data/big2.pak", noise(kBigFile, 5));
    const std::vector<std::string> before = treeOf(cdn_);
    const auto refused = publish();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.output, HasSubstr("No space left on device"));
    EXPECT_THAT(refused.output, ::testing::Not(HasSubstr("Input/output error")));
    EXPECT_EQ(treeOf(cdn_), before);
    const auto verified = runCdn({"verify", cdn_.string()});
    EXPECT_EQ(verified.exitCode, 0) << verified.output;
}

}  // namespace
}  // namespace quenra::cdn
