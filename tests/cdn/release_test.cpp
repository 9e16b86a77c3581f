// Releases of a CDN folder, with the real quenra-cdn binary as child processes: the publish lock,
// publishes killed at every step, rollback, prune, the older layout, dry runs and JSON output.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "cdn_fixture.h"
#include "patch/file_validator.h"
#include "patch/manifest.h"
#include "remote/configuration.h"
#include "stoppable_run.h"
#include "util/text.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// Each test gets a new temp folder holding a build tree, an operator config, and a CDN path that
// only the tests fill. Files are written there by publish or, in the older-layout test, by hand.
class ReleaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("release");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        // The build has twelve files: a 70000-byte bin/game and part00 to part10. Later counts of
        // 12 files rest on this.
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        // The {:02} padding names part00 to part10. Contents are "part N v1": 9 bytes for N below
        // 10, 10 bytes for part10.
        for (int i = 0; i < 11; ++i)
            writeFile(build_ / fmt::format("data/part{:02}.bin", i), fmt::format("part {} v1", i));
    }

    // Caller arguments go after the fixed ones, for example "--version 7.0", "--dry-run" or
    // "--json".
    quenra::test::ProcessResult publish(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"publish", build_.string(), cdn_.string(), "--config", config_.string()};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runCdn(arguments);
    }
    // The same publish as publish(), with "--progress none", for runs started through
    // StoppableRun.
    std::vector<std::string> publishArguments() const {
        return {"publish", build_.string(), cdn_.string(), "--config", config_.string(), "--progress", "none"};
    }

    // The second build: eight files changed, one added, one removed.
    void changeBuild() {
        // part08, part09 and bin/game stay as they were, which the reuse counts in the dry-run
        // test depend on.
        for (int i = 0; i < 8; ++i)
            writeFile(build_ / fmt::format("data/part{:02}.bin", i), fmt::format("part {} v2!", i));
        fs::remove(build_ / "data/part10.bin");
        writeFile(build_ / "data/new.bin", "added in v2");
    }

    // The version of the live release, after checking it as a player would need it: every file it
    // names is on the CDN with its size and XXH64.
    std::string liveVersionChecked() {
        // config.json names the manifest that is live. The manifest is then read from that name,
        // so a rollback or switch shows up here.
        const nlohmann::json config = readJson(cdn_ / "config.json");
        std::string error;
        EXPECT_TRUE(remote::validateConfiguration(config, error)) << error;
        const nlohmann::json document = readJson(cdn_ / config["manifest_file"].get<std::string>());
        const auto manifest = patch::buildManifest(document, error);
        // On refusal the empty string is returned, so a caller's version comparison fails as well.
        if (!manifest) {
            ADD_FAILURE() << "the live manifest is refused: " << error;
            return {};
        }
        for (const patch::ManifestFile& file : manifest->files) {
            // An empty objectPath means the file is looked up at its remote path itself.
            const fs::path source = cdn_ / (file.objectPath.empty() ? file.remotePath : file.objectPath);
            EXPECT_TRUE(fs::is_regular_file(source)) << source;
            // file_size throws for a missing file, so a missing file is compared as size 0. The
            // is_regular_file check above has already reported it.
            EXPECT_EQ(fs::exists(source) ? fs::file_size(source) : 0, file.size) << source;
            EXPECT_EQ(patch::hashFile(source, {}), file.hash) << source;
        }
        return manifest->version;
    }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

// The first publish makes 1.0.0 and the paused one takes the next patch number, 1.0.1. The
// explicit "--version 7.0" lets a later check tell the refused run and the next run apart from
// both.
TEST_F(ReleaseTest, ASecondPublishWhileOneIsPausedBeforeItsSwitchIsRefusedNamingTheHolder) {
    ASSERT_EQ(publish().exitCode, 0);
    changeBuild();

    // Everything of the first one is written and flushed; only the switch is left.
    StoppableRun paused(publishArguments(), "flushed", folder_ / "paused.log");
    // Stopped means the child reached its "flushed" stop point and is held there. Its lock is
    // still taken and live still points at 1.0.0.
    ASSERT_EQ(paused.wait(), StoppableRun::State::Stopped) << paused.output();

    // The third build gives the competing publish real changes, so its exit code 1 can only come
    // from the lock.
    writeFile(build_ / "data/part00.bin", "a third build");
    const auto refused = publish({"--version", "7.0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_THAT(refused.output, HasSubstr("in use by 'publish' (process "));
    // Live stays 1.0.0: the paused run has not switched yet, and the refused run must not have
    // touched the tree.
    EXPECT_EQ(liveVersionChecked(), "1.0.0");

    // After resume the paused run finishes its switch alone, so live becomes its 1.0.1.
    paused.resume();
    ASSERT_EQ(paused.wait(), StoppableRun::State::Exited);
    EXPECT_EQ(paused.exitCode(), 0) << paused.output();
    EXPECT_EQ(liveVersionChecked(), "1.0.1");
    // The lock went with its holder: the next publish runs.
    const auto next = publish({"--version", "7.0"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(liveVersionChecked(), "7.0");
}

// Each round restores the 1.0.0 snapshot, starts a publish that stops at point number `step`, and
// kills it there. It then checks that the live release is whole and that a fresh publish finishes.
TEST_F(ReleaseTest, APublishKilledAtAnyStepLeavesTheLiveReleaseWholeAndTheNextOneSucceeds) {
    ASSERT_EQ(publish().exitCode, 0);
    changeBuild();
    const fs::path snapshot = folder_ / "cdn-before";
    fs::copy(cdn_, snapshot, fs::copy_options::recursive);

    // The stop points named below come to 12 + 9 + 4 = 25. Requiring at least 20 kills shows the
    // loop really stopped inside the publish, rather than exiting at once on an early step.
    int kills = 0;
    for (int step = 1; step < 200; ++step) {
        SCOPED_TRACE(step);
        fs::remove_all(cdn_);
        fs::copy(snapshot, cdn_, fs::copy_options::recursive);
        StoppableRun run(publishArguments(), std::to_string(step), folder_ / "killed.log");
        const StoppableRun::State state = run.wait();
        ASSERT_NE(state, StoppableRun::State::Failed);
        // A run that exits before reaching `step` has no stop point left that far on, so the walk
        // through the steps is over. 200 is only an upper bound.
        if (state == StoppableRun::State::Exited) {
            EXPECT_EQ(run.exitCode(), 0) << run.output();
            break;
        }
        run.killHard();
        ++kills;
        // Either version is whole, depending on whether the kill came before or after the switch.
        // liveVersionChecked also checks every file's size and hash.
        const std::string live = liveVersionChecked();
        EXPECT_TRUE(live == "1.0.0" || live == "1.0.1") << live;

        const auto next = publish();
        ASSERT_EQ(next.exitCode, 0) << next.output;
        EXPECT_EQ(liveVersionChecked(), "1.0.1");
        // After the recovery publish the staging folder must be absent or empty, so nothing from
        // the killed run is left behind.
        EXPECT_FALSE(fs::exists(cdn_ / ".quenra-cdn/staging") && !fs::is_empty(cdn_ / ".quenra-cdn/staging"));
    }
    // Twelve files hashed, nine objects placed, the manifest, the flush, the switch, the history.
    EXPECT_GE(kills, 20);
}

// Three publishes give 1.0.0, 1.0.1 and 1.0.2, each switching live to itself.
TEST_F(ReleaseTest, RollbackAndPruneKeepEveryFileOfTheLiveRelease) {
    ASSERT_EQ(publish().exitCode, 0);
    changeBuild();
    ASSERT_EQ(publish().exitCode, 0);
    writeFile(build_ / "data/part00.bin", "part 0 v3");
    ASSERT_EQ(publish().exitCode, 0);
    EXPECT_EQ(liveVersionChecked(), "1.0.2");

    const auto listed = runCdn({"releases", cdn_.string(), "--json"});
    ASSERT_EQ(listed.exitCode, 0) << listed.output;
    // The list is newest first: index 0 is 1.0.2 and index 2 is 1.0.0.
    const nlohmann::json releases = nlohmann::json::parse(listed.output)["releases"];
    ASSERT_EQ(releases.size(), 3u);
    EXPECT_EQ(releases[0]["version"], "1.0.2");
    EXPECT_EQ(releases[0]["live"], true);
    EXPECT_EQ(releases[2]["version"], "1.0.0");
    EXPECT_EQ(releases[2]["live"], false);
    // 1.0.0 has the twelve build files from SetUp: bin/game plus part00 to part10.
    EXPECT_EQ(releases[2]["files"], 12);

    const auto rolledBack = runCdn({"rollback", cdn_.string(), "1.0.0"});
    ASSERT_EQ(rolledBack.exitCode, 0) << rolledBack.output;
    EXPECT_EQ(liveVersionChecked(), "1.0.0");
    // Rolling back to the version that is already live is reported. The exit code is not checked
    // here.
    EXPECT_THAT(runCdn({"rollback", cdn_.string(), "1.0.0"}).output, HasSubstr("is live already"));

    // Just replaced: a player may still be fetching 1.0.2 and 1.0.1, so the default grace keeps them.
    const auto gentle = runCdn({"prune", cdn_.string(), "--keep", "1"});
    // The two rollbacks that follow prove 1.0.1 and 1.0.2 are still kept after this prune.
    ASSERT_EQ(gentle.exitCode, 0) << gentle.output;
    EXPECT_THAT(gentle.output, HasSubstr("removed 0 file(s)"));
    EXPECT_EQ(runCdn({"rollback", cdn_.string(), "1.0.1"}).exitCode, 0);
    EXPECT_EQ(runCdn({"rollback", cdn_.string(), "1.0.0"}).exitCode, 0);

    // Without grace: the newest (1.0.2) and the live one (1.0.0) stay, 1.0.1 goes.
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    // The live 1.0.0 is kept even though it is the oldest and outside "--keep 1".
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_THAT(pruned.output, HasSubstr("1 release(s) dropped from the history: 1.0.1"));
    EXPECT_EQ(liveVersionChecked(), "1.0.0");
    EXPECT_EQ(runCdn({"rollback", cdn_.string(), "1.0.2"}).exitCode, 0);
    EXPECT_EQ(liveVersionChecked(), "1.0.2");
    // A pruned version can no longer be rolled back to, and the attempt exits 1.
    const auto gone = runCdn({"rollback", cdn_.string(), "1.0.1"});
    EXPECT_EQ(gone.exitCode, 1);
    EXPECT_THAT(gone.output, HasSubstr("no kept release has the version '1.0.1'"));
    // v2 of part01 was only in 1.0.1 and 1.0.2; 1.0.2 still names it.
    EXPECT_EQ(liveVersionChecked(), "1.0.2");
}

// The tree is built by hand, not by publish, so the tool must accept a manifest whose paths carry
// no separate object path.
TEST_F(ReleaseTest, AnOlderLayoutTreeKeepsWorkingUntilTheNewLayoutIsLiveAndThenMigrates) {
    // A tree as the older tool wrote it: manifest.json and every file at manifest/<path>.
    nlohmann::json files = nlohmann::json::array();
    for (const auto& entry : fs::recursive_directory_iterator(build_)) {
        if (!entry.is_regular_file()) continue;
        const std::string path = entry.path().lexically_relative(build_).generic_string();
        writeFile(cdn_ / "manifest" / path, readFile(entry.path()));
        // Paths carry the "manifest/" prefix and the hash is stored as a decimal string of
        // hashFile's result. Each file lies where its path says, which liveVersionChecked uses
        // when objectPath is empty.
        files.push_back({{"path", "manifest/" + path},
                         {"size", entry.file_size()},
                         {"hash", std::to_string(patch::hashFile(entry.path(), {}))}});
    }
    writeFile(cdn_ / "manifest.json", nlohmann::json{{"version", "3.1"}, {"files", files}}.dump(2));
    nlohmann::json config = readJson(config_);
    config["manifest_file"] = "manifest.json";
    writeFile(cdn_ / "config.json", config.dump(2));
    EXPECT_EQ(liveVersionChecked(), "3.1");
    // This snapshot of the old tree is compared after the publish, to show the new layout wrote
    // beside it and changed none of its files.
    const std::vector<std::string> oldFiles = treeOf(cdn_ / "manifest");

    changeBuild();
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    // The next version comes from the old manifest's 3.1, and the removed part10 is counted
    // against it.
    EXPECT_THAT(result.output, HasSubstr("version 3.2"));
    EXPECT_THAT(result.output, HasSubstr("1 removed since the previous release"));
    EXPECT_EQ(liveVersionChecked(), "3.2");
    EXPECT_EQ(treeOf(cdn_ / "manifest"), oldFiles);

    // The older release is in the history and can be live again.
    ASSERT_EQ(runCdn({"rollback", cdn_.string(), "3.1"}).exitCode, 0);
    EXPECT_EQ(liveVersionChecked(), "3.1");
    ASSERT_EQ(runCdn({"rollback", cdn_.string(), "3.2"}).exitCode, 0);

    // Once it is no longer kept, its files go, and only then.
    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_FALSE(fs::exists(cdn_ / "manifest"));
    EXPECT_FALSE(fs::exists(cdn_ / "manifest.json"));
    EXPECT_EQ(liveVersionChecked(), "3.2");
}

// The worked sizes below come from the build files. part00 to part07 go from 9 bytes to 10 bytes
// ("part 0 v1" to "part 0 v2!"), so 8 × 10 = 80 B changed. new.bin is 11 B and part10 is 10 B. A
// player downloads 80 + 11 = 91 B.
TEST_F(ReleaseTest, ADryRunSaysWhatWouldChangeWithBytesAndWritesNothing) {
    ASSERT_EQ(publish().exitCode, 0);
    changeBuild();
    const std::vector<std::string> before = treeOf(cdn_);

    const auto text = publish({"--dry-run"});
    ASSERT_EQ(text.exitCode, 0) << text.output;
    EXPECT_THAT(text.output, HasSubstr("would add data/new.bin (11 B)"));
    EXPECT_THAT(text.output, HasSubstr("would change data/part00.bin (9 B -> 10 B)"));
    EXPECT_THAT(text.output, HasSubstr("would remove data/part10.bin (10 B)"));
    // 12 files: twelve from 1.0.0, minus part10, plus new.bin.
    EXPECT_THAT(text.output, HasSubstr("version 1.0.1 would have 12 file(s)"));
    EXPECT_THAT(text.output, HasSubstr("1 added (11 B), 8 changed (80 B), 1 removed (10 B)"));
    EXPECT_THAT(text.output, HasSubstr("a player on 1.0.0 would download 91 B"));

    const auto json = publish({"--dry-run", "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.output;
    const nlohmann::json summary = nlohmann::json::parse(json.output);
    EXPECT_EQ(summary["dry_run"], true);
    EXPECT_EQ(summary["added"].size(), 1u);
    EXPECT_EQ(summary["changed"].size(), 8u);
    EXPECT_EQ(summary["removed"][0]["path"], "data/part10.bin");
    EXPECT_EQ(summary["player_download_bytes"], 91);
    // Both dry runs, text and JSON, must leave every path of the CDN tree as it was.
    EXPECT_EQ(treeOf(cdn_), before);

    const auto real = publish({"--json"});
    ASSERT_EQ(real.exitCode, 0) << real.output;
    const nlohmann::json published = nlohmann::json::parse(real.output);
    EXPECT_EQ(published["version"], "1.0.1");
    // 9 copied = 8 changed + new.bin. 3 reused = bin/game, part08 and part09, which changeBuild
    // left as they were.
    EXPECT_EQ(published["copied"], 9);
    EXPECT_EQ(published["reused"], 3);
    EXPECT_EQ(published["removed"].size(), 1u);
    EXPECT_EQ(published["manifest"], readJson(cdn_ / "config.json")["manifest_file"]);
}

TEST_F(ReleaseTest, AnExecutableFileOtherThanTheGameIsWarnedAbout) {
    // The test expects a warning for tools/helper.sh but none for bin/game, though both get the
    // owner execute bit.
    fs::permissions(build_ / "bin/game", fs::perms::owner_exec, fs::perm_options::add);
    writeFile(build_ / "tools/helper.sh", "#!/bin/sh\n");
    fs::permissions(build_ / "tools/helper.sh", fs::perms::owner_exec, fs::perm_options::add);
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    EXPECT_THAT(result.output, HasSubstr("warning: 'tools/helper.sh' is executable in the build"));
    EXPECT_THAT(result.output, ::testing::Not(HasSubstr("'bin/game' is executable")));
}

TEST_F(ReleaseTest, ABrokenConfigurationIsReportedWithItsLineAndColumn) {
    writeFile(config_, "{\n  \"version\": \"1.4.8\",\n  \"game\": {\"executable\" \"bin/game\"}\n}\n");
    const auto result = publish();
    EXPECT_EQ(result.exitCode, 1);
    // The column is where the parser stopped: the last character of the unexpected "bin/game".
    EXPECT_THAT(result.output, HasSubstr("is not valid JSON (line 3, column 34)"));
}

// One command-line case: the arguments passed to the binary, the exit code expected, and a
// substring its output must contain.
struct CommandLineCase {
    std::vector<std::string> arguments;
    int exitCode;
    const char* says;
};

// Usage errors exit 2. The version flag exits 0, and a missing CDN folder exits 1 rather than 2.
TEST(CommandLineTest, UsageErrorsExitWithTwoAndShowTheUsage) {
    // "frobnicate" appears twice so the same call is checked for both the usage text and the
    // unknown-command message.
    const std::vector<CommandLineCase> cases = {
        {{"--version"}, 0, "."},
        {{}, 2, "Usage"},
        {{"frobnicate"}, 2, "Usage"},
        {{"frobnicate"}, 2, "unknown command 'frobnicate'; the commands are: publish, keygen, sign"},
        {{"prune", "cdn", "--keep", "1", "--grace-minutes", "153722867280912931"}, 2, "--grace-minutes"},
        {{"verify", "cdn", "--all", "--release", "1.0"}, 2, "excludes"},
        {{"publish"}, 2, "BUILD_DIR"},
        {{"publish", "a", "b", "--progress", "loud"}, 2, "--progress"},
        {{"prune", "cdn"}, 2, "--keep"},
        {{"prune", "cdn", "--keep", "0"}, 2, "--keep"},
        {{"rollback", "cdn"}, 2, "VERSION"},
        {{"releases", "/nonexistent/cdn"}, 1, "does not exist"},
    };
    // Each case runs the real binary. A failure prints the arguments so the failing case can be
    // told apart.
    for (const CommandLineCase& c : cases) {
        const auto result = runCdn(c.arguments);
        EXPECT_EQ(result.exitCode, c.exitCode) << ::testing::PrintToString(c.arguments) << result.output;
        EXPECT_THAT(result.output, HasSubstr(c.says)) << ::testing::PrintToString(c.arguments);
    }
}

}  // namespace
}  // namespace quenra::cdn
