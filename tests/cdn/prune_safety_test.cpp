// Prune against a real CDN folder left as a killed publish or an operator leaves it: the history
// must not lie, and nothing a player may still fetch is removed.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "cdn_fixture.h"
#include "patch/manifest.h"
#include "stoppable_run.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// Fixture for prune tests: a build whose data files change with each generation, published into a
// CDN folder the tests then damage, age or kill publishes in.
class PruneSafetyTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("prune-safety");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        // Generation 1 is written here, so a test's first publish gives release 1.0.0.
        writeBuild(1);
    }
    // Every data file changes from one generation to the next, so each release owns its objects.
    void writeBuild(int generation) {
        // Six data files and the game make seven manifest entries; since the game never changes,
        // each release owns exactly seven files of its own: its manifest and six data objects.
        for (int i = 0; i < 6; ++i)
            writeFile(build_ / fmt::format("data/part{}.bin", i), fmt::format("part {} generation {}", i, generation));
    }
    // Kept apart from publish() so that StoppableRun can start the very same command.
    std::vector<std::string> publishArguments() const {
        return {"publish", build_.string(), cdn_.string(), "--config", config_.string(), "--progress", "none"};
    }
    quenra::test::ProcessResult publish() { return runCdn(publishArguments()); }

    // Every object a manifest names, checked to be in the folder.
    void expectComplete(const std::string& manifestName) {
        std::string error;
        // patch::buildManifest is the patcher's own loader; if it refuses, ASSERT_TRUE leaves this
        // helper with a fatal failure and no object is checked.
        const auto manifest = patch::buildManifest(readJson(cdn_ / manifestName), error);
        ASSERT_TRUE(manifest) << manifestName << ": " << error;
        for (const patch::ManifestFile& file : manifest->files) {
            EXPECT_TRUE(fs::is_regular_file(cdn_ / file.objectPath)) << manifestName << " needs " << file.objectPath;
        }
    }
    std::string liveManifest() { return readJson(cdn_ / "config.json")["manifest_file"].get<std::string>(); }
    // EXPECT rather than ASSERT, because ASSERT cannot be used in a function returning a value;
    // the output is parsed either way.
    nlohmann::json releases() {
        const auto listed = runCdn({"releases", cdn_.string(), "--json"});
        EXPECT_EQ(listed.exitCode, 0) << listed.output;
        return nlohmann::json::parse(listed.output)["releases"];
    }
    // Moves the file's modification time back by the given hours, the way a test makes a leftover
    // look old to prune.
    static void age(const fs::path& file, std::chrono::hours by) {
        fs::last_write_time(file, fs::last_write_time(file) - by);
    }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

TEST_F(PruneSafetyTest, APublishKilledAfterItsSwitchLeavesTheReplacedReleaseInTheGracePeriod) {
    ASSERT_EQ(publish().exitCode, 0);
    const std::string first = liveManifest();
    writeBuild(2);
    {
        // StoppableRun halts the publish at its "switched" point; the block ends right after the
        // hard kill, before the folder is read.
        StoppableRun run(publishArguments(), "switched", folder_ / "killed.log");
        ASSERT_EQ(run.wait(), StoppableRun::State::Stopped) << run.output();
        run.killHard();
    }
    // The kill came after the switch, so config.json already names the new manifest.
    ASSERT_NE(liveManifest(), first);

    // The history was not written: it is rebuilt from the files, never with a zero time, and
    // the same on every call.
    const nlohmann::json listed = releases();
    // Two releases, the live one first, and the replaced one with a replaced_at that is not zero.
    ASSERT_EQ(listed.size(), 2u) << listed.dump(2);
    EXPECT_EQ(listed[0]["live"], true);
    EXPECT_EQ(listed[1]["manifest"], first);
    EXPECT_NE(listed[1]["replaced_at"], 0);
    // A second listing must come out identical, so the rebuilt history is stable.
    EXPECT_EQ(releases(), listed);

    // With the default grace the release replaced moments ago is still kept, so nothing is removed
    // and the line for 1.0.0 gives "replaced" as its reason.
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_THAT(pruned.output, HasSubstr("removed 0 file(s)"));
    EXPECT_THAT(pruned.output, HasSubstr("keep 1.0.0 (" + first + "): replaced "));
    expectComplete(first);
    // The kept objects are enough for a rollback to 1.0.0 to succeed.
    const auto back = runCdn({"rollback", cdn_.string(), "1.0.0"});
    EXPECT_EQ(back.exitCode, 0) << back.output;
}

// Three publishes give 1.0.0, 1.0.1 and 1.0.2; deleting releases.json leaves only the manifests to
// rebuild the history from.
TEST_F(PruneSafetyTest, ARemovedHistoryIsRebuiltFromTheManifestsAndKeepsRecentReleases) {
    ASSERT_EQ(publish().exitCode, 0);
    writeBuild(2);
    ASSERT_EQ(publish().exitCode, 0);
    writeBuild(3);
    ASSERT_EQ(publish().exitCode, 0);
    const nlohmann::json before = releases();
    ASSERT_EQ(before.size(), 3u);
    fs::remove(cdn_ / ".quenra-cdn/releases.json");

    // Every manifest of the folder is a release again; the two replaced minutes ago stay.
    const nlohmann::json rebuilt = releases();
    ASSERT_EQ(rebuilt.size(), 3u) << rebuilt.dump(2);
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_THAT(pruned.output, HasSubstr("removed 0 file(s)"));
    // Checked against the listing from before the removal, so every manifest of all three releases
    // still has its objects.
    for (const auto& release : before) expectComplete(release["manifest"].get<std::string>());
    EXPECT_EQ(runCdn({"rollback", cdn_.string(), "1.0.0"}).exitCode, 0);

    // Once the grace is over they go, and the account says so.
    const auto late = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    ASSERT_EQ(late.exitCode, 0) << late.output;
    // The rollback made 1.0.0 live, so it is kept, and 1.0.1 is the one release dropped.
    EXPECT_THAT(late.output, HasSubstr("1 release(s) dropped from the history: 1.0.1"));
    EXPECT_THAT(late.output, HasSubstr("keep 1.0.0"));
    EXPECT_THAT(late.output, HasSubstr("drop 1.0.1"));
    // Whatever is live after the drop must still have every object.
    expectComplete(liveManifest());
}

TEST_F(PruneSafetyTest, AManifestLeftByAKilledPublishIsKeptForTheGraceThenPrunedWithItsObjects) {
    ASSERT_EQ(publish().exitCode, 0);
    const std::string live = liveManifest();
    writeBuild(2);
    {
        // Stopped at its "manifest" point and killed: the new manifest and its objects are on
        // disk, but config.json was never switched.
        StoppableRun run(publishArguments(), "manifest", folder_ / "killed.log");
        ASSERT_EQ(run.wait(), StoppableRun::State::Stopped) << run.output();
        run.killHard();
    }
    ASSERT_EQ(liveManifest(), live);
    std::string leftover;
    // Names are taken relative to cdn_ in forward-slash form, the same form as manifest_file, so
    // the live manifest can be told apart and the other one is the leftover.
    for (const auto& entry : fs::directory_iterator(cdn_ / "manifests")) {
        const std::string name = entry.path().lexically_relative(cdn_).generic_string();
        if (name != live) leftover = name;
    }
    ASSERT_FALSE(leftover.empty());

    // Young: it and its objects stay (the publish may have been stopped just before its switch).
    const auto gentle = runCdn({"prune", cdn_.string(), "--keep", "1", "--json"});
    ASSERT_EQ(gentle.exitCode, 0) << gentle.output;
    EXPECT_EQ(nlohmann::json::parse(gentle.output)["removed_files"], 0);
    expectComplete(leftover);

    // A day later it goes, and with it the objects only it named; the live release stays whole.
    age(cdn_ / leftover, std::chrono::hours(25));
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--json"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    const nlohmann::json summary = nlohmann::json::parse(pruned.output);
    EXPECT_EQ(summary["removed_files"], 7) << summary.dump(2);  // the manifest and six data objects
    // Every removed file must be attributed to the leftover, none to the live manifest.
    for (const auto& file : summary["removed"]) EXPECT_EQ(file["named_by"], leftover) << file.dump();
    EXPECT_FALSE(fs::exists(cdn_ / leftover));
    expectComplete(live);
}

// Three releases, 1.0.0 to 1.0.2, with grace 0, so only the keep count decides what would go.
TEST_F(PruneSafetyTest, ADryRunAccountsForEveryReleaseAndRemovesNothing) {
    ASSERT_EQ(publish().exitCode, 0);
    writeBuild(2);
    ASSERT_EQ(publish().exitCode, 0);
    writeBuild(3);
    ASSERT_EQ(publish().exitCode, 0);
    const std::vector<std::string> before = treeOf(cdn_);

    const auto text = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0", "--dry-run"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_THAT(text.output, HasSubstr("keep 1.0.2 (manifests/1.0.2-"));
    EXPECT_THAT(text.output, HasSubstr("): live"));
    EXPECT_THAT(text.output, HasSubstr("would drop 1.0.0"));
    EXPECT_THAT(text.output, HasSubstr("not one of the 1 newest"));
    EXPECT_THAT(text.output, HasSubstr(", of 1.0.1)"));
    // Two releases would be dropped, each with seven files of its own: 2 × 7 = 14.
    EXPECT_THAT(text.output, HasSubstr("dry run, nothing removed: 14 file(s)"));
    // The dropped releases are listed newest first.
    EXPECT_THAT(text.output, HasSubstr("2 release(s) would be dropped from the history: 1.0.1, 1.0.0"));

    // With keep 2 the list is newest first: index 1 is 1.0.1, kept as one of the two newest, and
    // index 2 is 1.0.0, the only one dropped.
    const auto json = runCdn({"prune", cdn_.string(), "--keep", "2", "--grace-minutes", "0", "--dry-run", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const nlohmann::json summary = nlohmann::json::parse(json.output);
    EXPECT_EQ(summary["dry_run"], true);
    ASSERT_EQ(summary["releases"].size(), 3u);
    EXPECT_EQ(summary["releases"][1]["kept"], true);
    EXPECT_EQ(summary["releases"][1]["reason"], "one of the 2 newest");
    EXPECT_EQ(summary["releases"][2]["kept"], false);
    EXPECT_EQ(summary["dropped"], nlohmann::json::array({"1.0.0"}));
    // Neither dry run, text or JSON, changed one file of the folder.
    EXPECT_EQ(treeOf(cdn_), before);
}

TEST_F(PruneSafetyTest, AGraceThatWouldOverflowIsRefusedAsUsage) {
    ASSERT_EQ(publish().exitCode, 0);
    // Each value, the negative one included, must end with exit code 2, the usage error, not a
    // prune.
    for (const char* minutes : {"153722867280912931", "-1", "5256001"}) {
        const auto result = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", minutes});
        EXPECT_EQ(result.exitCode, 2) << minutes << result.output;
    }
    // After the refusals the live release still has all its objects.
    expectComplete(liveManifest());
}

}  // namespace
}  // namespace quenra::cdn
