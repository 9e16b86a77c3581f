// Stage, then promote: a release written whole ahead of time, with the configuration it was staged
// with, goes live in one step later.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cdn_fixture.h"
#include "patch/manifest.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// Each test starts from a folder whose one live release, 1.0.0, SetUp published from a four-part
// build; a test must change the build before the next publish has anything new to stage.
class StageTest : public PublishFolderTest {
protected:
    void SetUp() override {
        makeBuild("stage", 4);
        ASSERT_EQ(publish().exitCode, 0);
    }
};

TEST_F(StageTest, AStagedReleaseIsCompleteButNotLiveUntilPromoted) {
    const std::string configBefore = readFile(cdn_ / "config.json");
    writeFile(build_ / "data/part0.bin", "the patch");
    // The title is changed before staging and left in place, so the live config.json stays as it
    // was until promote and then shows the staged configuration.
    nlohmann::json launchConfig = readJson(config_);
    launchConfig["right_text_title"] = "Launch day";
    writeFile(config_, launchConfig.dump(2));

    const auto staged = publish({"--stage", "--json"});
    ASSERT_EQ(staged.exitCode, 0) << staged.output;
    const nlohmann::json summary = nlohmann::json::parse(staged.output);
    EXPECT_EQ(summary["staged"], true);
    EXPECT_EQ(summary["version"], "1.0.1");
    EXPECT_EQ(readFile(cdn_ / "config.json"), configBefore);

    // Releases are listed newest first: index 0 is the staged 1.0.1, index 1 the live 1.0.0.
    const nlohmann::json listed = nlohmann::json::parse(runCdn({"releases", cdn_.string(), "--json"}).output);
    ASSERT_EQ(listed["releases"].size(), 2u);
    EXPECT_EQ(listed["releases"][0]["staged"], true);
    EXPECT_EQ(listed["releases"][0]["live"], false);
    EXPECT_EQ(listed["releases"][0]["replaced_at"], 0);
    // Everything it names is in place, and prune keeps it whatever the grace.
    EXPECT_EQ(runCdn({"verify", cdn_.string(), "--release", "1.0.1"}).exitCode, 0);
    // Even with --keep 1 and no grace, prune keeps every file the staged release names.
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_THAT(pruned.output, HasSubstr("staged, waiting for promote"));
    EXPECT_THAT(pruned.output, HasSubstr("removed 0 file(s)"));
    // The next publish counts up past it.
    const auto next = publish({"--dry-run", "--json"});
    EXPECT_EQ(nlohmann::json::parse(next.output)["version"], "1.0.2");

    const auto promoted = runCdn({"promote", cdn_.string(), "1.0.1"});
    ASSERT_EQ(promoted.exitCode, 0) << promoted.output;
    EXPECT_THAT(promoted.output, HasSubstr("release 1.0.1 is live"));
    // The live manifest equals the one staging reported, so promote makes live what was staged
    // rather than building anew.
    EXPECT_EQ(liveManifest(), summary["manifest"]);
    EXPECT_EQ(readJson(cdn_ / "config.json")["right_text_title"], "Launch day");
    const nlohmann::json after = nlohmann::json::parse(runCdn({"releases", cdn_.string(), "--json"}).output);
    EXPECT_EQ(after["releases"][0]["staged"], false);
    // Promote stamps replaced_at on the release it displaces.
    EXPECT_NE(after["releases"][1]["replaced_at"], 0);

    // Promote is for staged releases; rollback for the others.
    const auto again = runCdn({"promote", cdn_.string(), "1.0.0"});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.output, HasSubstr("was not staged"));
}

TEST_F(StageTest, StagingRefusesWhatItCannotHoldBack) {
    // The tree snapshot shows that both refusals below write nothing.
    const std::vector<std::string> before = treeOf(cdn_);
    // The build is unchanged since SetUp's publish, so staging has nothing new to hold back.
    const auto live = publish({"--stage"});
    EXPECT_EQ(live.exitCode, 1);
    EXPECT_THAT(live.output, HasSubstr("live already: nothing to stage"));
    writeFile(build_ / "data/part0.bin", "the patch");
    // The patcher path need not exist: the expected refusal is the staging rule itself.
    const auto withPatcher = publish({"--stage", "--patcher", (folder_ / "missing.exe").string()});
    EXPECT_EQ(withPatcher.exitCode, 1);
    EXPECT_THAT(withPatcher.output, HasSubstr("a staged release takes no patcher build"));
    EXPECT_EQ(treeOf(cdn_), before);
}

}  // namespace
}  // namespace quenra::cdn
