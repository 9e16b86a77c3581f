// Release versions: each names one release, new ones count up from the highest, and an operator's
// version that repeats or goes back is refused unless meant; a build that drops most of the live
// release is refused unless meant.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cdn_fixture.h"
#include "release_history.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

class VersionTest : public PublishFolderTest {
protected:
    // Only the build is made here; each test publishes for itself.
    void SetUp() override { makeBuild("versions", 4); }
    // The version field of the manifest that config.json currently names.
    std::string liveVersion() { return readJson(cdn_ / liveManifest())["version"].get<std::string>(); }
};

TEST_F(VersionTest, AfterARollbackTheNextPublishCountsUpFromTheHighestAndEachVersionStaysReachable) {
    ASSERT_EQ(publish().exitCode, 0);
    writeFile(build_ / "data/part0.bin", "second");
    ASSERT_EQ(publish().exitCode, 0);
    // Kept to check that a rollback to 1.0.1 restores this exact manifest.
    const std::string second = liveManifest();
    ASSERT_EQ(runCdn({"rollback", cdn_.string(), "1.0.0"}).exitCode, 0);

    writeFile(build_ / "data/part0.bin", "third");
    const auto third = publish();
    ASSERT_EQ(third.exitCode, 0) << third.output;
    // After rolling back to 1.0.0, the next version is 1.0.2, not a second 1.0.1, because new
    // versions count up from the highest one known.
    EXPECT_EQ(liveVersion(), "1.0.2");
    ASSERT_EQ(runCdn({"rollback", cdn_.string(), "1.0.1"}).exitCode, 0);
    EXPECT_EQ(liveManifest(), second);

    // By manifest name as well.
    const std::string thirdManifest =
        nlohmann::json::parse(runCdn({"releases", cdn_.string(), "--json"}).output)["releases"][0]["manifest"];
    // Rollback also takes a manifest file name in place of a version.
    const auto byName = runCdn({"rollback", cdn_.string(), thirdManifest, "--json"});
    ASSERT_EQ(byName.exitCode, 0) << byName.output;
    EXPECT_EQ(nlohmann::json::parse(byName.output)["version"], "1.0.2");
    EXPECT_EQ(liveManifest(), thirdManifest);
}

TEST_F(VersionTest, AnOperatorsVersionThatRepeatsOrGoesBackIsRefusedUnlessMeant) {
    ASSERT_EQ(publish({"--version", "2.0"}).exitCode, 0);
    writeFile(build_ / "data/part0.bin", "second");
    ASSERT_EQ(publish({"--version", "2.1"}).exitCode, 0);
    // Each refused publish must leave this snapshot of the CDN tree unchanged.
    const std::vector<std::string> before = treeOf(cdn_);

    writeFile(build_ / "data/part0.bin", "third");
    struct Case {
        std::vector<std::string> extra;
        const char* says;
    };
    // Reusing 2.1 with other content is refused, and so is going below 2.1; --allow-older permits
    // a lower version but never reuses 2.0 for different content.
    const std::vector<Case> refused = {
        {{"--version", "2.1"}, "the version 2.1 exists already with other content"},
        {{"--version", "2.0"}, "lower than 2.1"},
        {{"--version", "0.9"}, "lower than 2.1"},
        {{"--version", "2.0", "--allow-older"}, "the version 2.0 exists already with other content"},
    };
    for (const Case& c : refused) {
        const auto result = publish(c.extra);
        EXPECT_EQ(result.exitCode, 1) << ::testing::PrintToString(c.extra) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.says)) << ::testing::PrintToString(c.extra);
        EXPECT_EQ(treeOf(cdn_), before) << ::testing::PrintToString(c.extra);
    }
    // The same content under its own version again is no repeat: nothing changes.
    writeFile(build_ / "data/part0.bin", "second");
    // The same content under the version it already has is accepted and changes nothing.
    EXPECT_EQ(publish({"--version", "2.1"}).exitCode, 0);
    writeFile(build_ / "data/part0.bin", "third");
    const auto older = publish({"--version", "1.5", "--allow-older"});
    ASSERT_EQ(older.exitCode, 0) << older.output;
    EXPECT_EQ(liveVersion(), "1.5");
    writeFile(build_ / "data/part0.bin", "fourth");
    ASSERT_EQ(publish().exitCode, 0);
    // The next automatic version counts up from the highest, 2.1, giving 2.2, not from the live
    // 1.5.
    EXPECT_EQ(liveVersion(), "2.2");
}

TEST_F(VersionTest, ABuildThatDropsMostOfTheLiveReleaseNeedsAllowShrink) {
    // Six more part files, so part0 to part9 are all published.
    for (int i = 4; i < 10; ++i) writeFile(build_ / fmt::format("data/part{}.bin", i), "more");
    ASSERT_EQ(publish().exitCode, 0);
    const std::vector<std::string> before = treeOf(cdn_);
    // Removing all ten part files drops most of the live release.
    for (int i = 0; i < 10; ++i) fs::remove(build_ / fmt::format("data/part{}.bin", i));

    const auto refused = publish();
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.output, HasSubstr("--allow-shrink"));
    EXPECT_EQ(treeOf(cdn_), before);
    const auto allowed = publish({"--allow-shrink"});
    EXPECT_EQ(allowed.exitCode, 0) << allowed.output;
    // Still 1.0.1: the refused attempt used up no version.
    EXPECT_EQ(liveVersion(), "1.0.1");
}

TEST(VersionOrderTest, VersionsCompareByTheirNumericGroups) {
    struct Case {
        const char* a;
        const char* b;
        int order;
    };
    // Groups compare as numbers (9 < 10), missing groups count as zero (1.0 equals 1.0.0), leading
    // zeros do not count (1.02 equals 1.2), and the first differing group decides (2 beats
    // 1.99.99).
    for (const Case& c : std::vector<Case>{{"1.0.9", "1.0.10", -1},
                                           {"1.0", "1.0.0", 0},
                                           {"2", "1.99.99", 1},
                                           {"0.9", "1.0.1", -1},
                                           {"1.02", "1.2", 0},
                                           {"10", "9", 1}}) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
        // Swapping the arguments must negate the result.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.order) << c.b << " vs " << c.a;
    }
}

}  // namespace
}  // namespace quenra::cdn
