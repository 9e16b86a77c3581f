// What publish copies and what it refuses late: identical contents are copied once, and a build
// file written to after it was copied stops the publish before its switch.
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cdn_fixture.h"
#include "stoppable_run.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

// Fixture for publish integrity tests: a build of the 70000-byte game alone, to which each test
// adds its own data files.
class PublishIntegrityTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("publish-integrity");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
    }
    std::vector<std::string> publishArguments() const {
        return {"publish", build_.string(), cdn_.string(), "--config", config_.string(), "--progress", "none"};
    }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
};

TEST_F(PublishIntegrityTest, IdenticalContentsAreCopiedOnce) {
    // Three files with the same 200000 bytes share one content, so they need one object.
    for (int i = 0; i < 3; ++i) writeFile(build_ / fmt::format("data/copy{}.bin", i), std::string(200000, 'c'));
    std::vector<std::string> arguments = publishArguments();
    arguments.push_back("--json");
    const auto result = runCdn(arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const nlohmann::json summary = nlohmann::json::parse(result.output);
    // The bytes copied are the game and one of the copies: 70000 + 200000 = 270000; the other two
    // copies count as reused.
    EXPECT_EQ(summary["copied"], 2);  // the game and one of the three
    EXPECT_EQ(summary["copied_bytes"], 270000);
    EXPECT_EQ(summary["reused"], 2);
    std::size_t objects = 0;
    // Adding the bool counts regular files only, skipping the subfolders the iterator also yields.
    for (const auto& entry : fs::recursive_directory_iterator(cdn_ / "objects")) objects += entry.is_regular_file();
    EXPECT_EQ(objects, 2u);
    EXPECT_EQ(runCdn({"verify", cdn_.string()}).exitCode, 0);
}

TEST_F(PublishIntegrityTest, ABuildFileAppendedToAfterItWasCopiedIsRefusedBeforeTheSwitch) {
    writeFile(build_ / "data/log.txt", "first line\n");
    ASSERT_EQ(runCdn(publishArguments()).exitCode, 0);
    const std::string configBefore = readFile(cdn_ / "config.json");
    // New contents, so the second publish has to copy log.txt again.
    writeFile(build_ / "data/log.txt", "second build\n");

    // The publish halts at its "manifest" point, after log.txt has been copied.
    StoppableRun run(publishArguments(), "manifest", folder_ / "publish.log");
    ASSERT_EQ(run.wait(), StoppableRun::State::Stopped) << run.output();
    {
        // The block closes the stream before resume, so the appended line is on disk while the
        // publish goes on.
        std::ofstream append(build_ / "data/log.txt", std::ios::app);
        append << "written late\n";
    }
    run.resume();
    ASSERT_EQ(run.wait(), StoppableRun::State::Exited);
    EXPECT_EQ(run.exitCode(), 1) << run.output();
    EXPECT_THAT(run.output(), HasSubstr("'data/log.txt' changed after it was copied"));
    // The refused publish never switched: config.json has the same bytes as before.
    EXPECT_EQ(readFile(cdn_ / "config.json"), configBefore);
}

// The game and four parts make 5 files.
TEST_F(PublishIntegrityTest, AnUnchangedFileIsNotReadAgainUnlessItsTimeChangesOrRehashIsAsked) {
    for (int i = 0; i < 4; ++i) writeFile(build_ / fmt::format("data/part{}.bin", i), fmt::format("part {}", i));
    std::vector<std::string> arguments = publishArguments();
    arguments.push_back("--json");
    ASSERT_EQ(runCdn(arguments).exitCode, 0);
    const auto unchanged = runCdn(arguments);
    ASSERT_EQ(unchanged.exitCode, 0) << unchanged.output;
    // A second publish with nothing changed reads none of the 5 files and keeps version 1.0.0.
    EXPECT_EQ(nlohmann::json::parse(unchanged.output)["unread"], 5);
    EXPECT_EQ(nlohmann::json::parse(unchanged.output)["version"], "1.0.0");

    // Same size, new bytes, new time: read, and published.
    writeFile(build_ / "data/part0.bin", "PART 0");
    const auto touched = runCdn(arguments);
    ASSERT_EQ(touched.exitCode, 0) << touched.output;
    const nlohmann::json summary = nlohmann::json::parse(touched.output);
    // "PART 0" has the same 6 bytes as "part 0", so the size alone gives no sign; only part0.bin
    // is read, leaving 4 unread, and it is the one changed file.
    EXPECT_EQ(summary["unread"], 4);
    EXPECT_EQ(summary["changed"].size(), 1u);

    // --rehash reads every file regardless, so none is left unread, and the folder still verifies.
    arguments.push_back("--rehash");
    const auto rehashed = runCdn(arguments);
    ASSERT_EQ(rehashed.exitCode, 0) << rehashed.output;
    EXPECT_EQ(nlohmann::json::parse(rehashed.output)["unread"], 0);
    EXPECT_EQ(runCdn({"verify", cdn_.string()}).exitCode, 0);
}

}  // namespace
}  // namespace quenra::cdn
