/*
 * Tests launchGame by copying a fake game program into a temporary install folder and starting it
 * there. The environment sends each started game to a records folder, and records() polls that
 * folder and turns each file into the working directory and argv the game received. launch()
 * captures stderr into log_, so a test can check both how many games started and which log lines
 * were written. The last test checks splitCommandLineArguments against a table of Windows quoting
 * cases.
 */
#include "game/game_launcher.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/test_environment.h"

namespace quenra::game {
namespace {

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// Builds launch information from the executable, the argument string and the working directory, in
// that order; the last two default to empty.
remote::GameLaunchInfo info(std::string executable, std::string arguments = {}, std::string workingDirectory = {}) {
    return {std::move(executable), std::move(arguments), std::move(workingDirectory)};
}

struct LaunchRecord {
    fs::path workingDirectory;
    Words argv;
};

class GameLauncherTest : public testing::Test {
protected:
    void SetUp() override {
        // The final 1 overwrites any earlier value, so each test's games write only into this
        // fixture's own records folder.
        setenv("QUENRA_FAKE_GAME_RECORDS", records_.c_str(), 1);
        installGame(install_ / "game");
    }

    static void installGame(const fs::path& target) {
        fs::create_directories(target.parent_path());
        // overwrite_existing lets a test install the program again at a second path, or reinstall
        // it at the same one, without an error.
        fs::copy_file(test::testProgramsDir() / "fake_game", target, fs::copy_options::overwrite_existing);
    }

    // Runs the launch with the log captured; answers the instances started.
    int launch(const remote::GameLaunchInfo& launchInfo, int count = 1, bool complete = true,
               const ProcessStarter& starter = {}) {
        testing::internal::CaptureStderr();
        // Only the started count is returned; whatever launchGame logs is kept in log_ for the
        // test to inspect.
        const int started = launchGame(launchInfo, install_, complete, count, starter);
        log_ = testing::internal::GetCapturedStderr();
        return started;
    }

    // The records of `expected` started games; waits for them, since the games run on their own.
    std::vector<LaunchRecord> records(std::size_t expected) const {
        // The polling stops after 20 seconds. If fewer records than expected have appeared by
        // then, the list is returned as it stands, and the caller's size assertion fails instead
        // of the test hanging.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::vector<fs::path> files;
        while (std::chrono::steady_clock::now() < deadline) {
            files.clear();
            for (const auto& entry : fs::directory_iterator(records_)) {
                // Files with a .partial extension are neither counted nor parsed.
                if (entry.path().extension() != ".partial") files.push_back(entry.path());
            }
            // The count only has to reach the expected number. Extra records are still returned,
            // so the size assertions also catch games that should not have started.
            if (files.size() >= expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::vector<LaunchRecord> result;
        for (const auto& file : files) {
            std::ifstream stream(file, std::ios::binary);
            const std::string content{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
            LaunchRecord record;
            std::size_t start = 0;
            bool first = true;
            // Each field ends with a NUL, and any bytes after the last NUL are dropped. For
            // example, "/inst\0/inst/game\0-x\0" gives the working directory "/inst" and the argv
            // {"/inst/game", "-x"}.
            for (std::size_t end = content.find('\0'); end != std::string::npos; end = content.find('\0', start)) {
                const std::string field = content.substr(start, end - start);
                if (first) {
                    record.workingDirectory = field;
                } else {
                    record.argv.push_back(field);
                }
                first = false;
                start = end + 1;
            }
            result.push_back(std::move(record));
        }
        return result;
    }

    // The folder is made canonical because the expectations compare recorded paths against this
    // resolved form.
    fs::path install_ = fs::canonical(test::makeTempFolder("install"));
    fs::path records_ = test::makeTempFolder("records");
    std::string log_;
};

TEST_F(GameLauncherTest, EmptyArgumentsGiveOnlyTheExecutableInTheInstallFolder) {
    EXPECT_EQ(launch(info("game")), 1);

    const auto started = records(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].workingDirectory, install_);
    // With empty arguments, argv holds only the full path of the executable inside the install
    // folder.
    EXPECT_EQ(started[0].argv, Words{(install_ / "game").string()});
    EXPECT_NE(log_.find("[INFO] [thread "), std::string::npos);
    EXPECT_NE(log_.find("Successfully launched 1 game instance(s)"), std::string::npos);
}

TEST_F(GameLauncherTest, ArgumentsWithQuotesAndSpacesAreSplitByTheWindowsRules) {
    const std::string arguments = R"(-server "eu west"  say=\"hi\" C:\dir\ "tail\\" "" end)";
    EXPECT_EQ(launch(info("game", arguments)), 1);

    const auto started = records(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].argv, (Words{(install_ / "game").string(), "-server", "eu west", R"(say="hi")", R"(C:\dir\)",
                                      R"(tail\)", "", "end"}));
}

TEST_F(GameLauncherTest, ExecutableIsResolvedBelowTheConfiguredWorkingDirectory) {
    installGame(install_ / "client" / "bin" / "kolmar");
    // The executable "bin/kolmar" is resolved below the working directory "client", not below the
    // install folder itself.
    EXPECT_EQ(launch(info("bin/kolmar", "-x", "client")), 1);

    const auto started = records(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].workingDirectory, install_ / "client");
    EXPECT_EQ(started[0].argv, (Words{(install_ / "client" / "bin" / "kolmar").string(), "-x"}));
}

TEST_F(GameLauncherTest, BackslashesInConfiguredPathsAreSeparators) {
    installGame(install_ / "client" / "bin" / "kolmar");
    // Backslashes in both paths count as separators, and the trailing one in "client\\" still
    // gives install_/client.
    EXPECT_EQ(launch(info("bin\\kolmar", "", "client\\")), 1);

    const auto started = records(1);
    ASSERT_EQ(started.size(), 1u);
    EXPECT_EQ(started[0].workingDirectory, install_ / "client");
}

TEST_F(GameLauncherTest, PathsLeavingTheInstallFolderAreRefused) {
    // Refused cases: an absolute path, a path climbing out with "..", a working directory that
    // climbs back out through "client/../..", and a byte 0xFF, which is never valid UTF-8.
    const std::pair<remote::GameLaunchInfo, std::string> cases[] = {
        {info("/bin/sh"), "Game launch failed: the configured executable is not a safe relative path"},
        {info("../game"), "Game launch failed: the configured executable is not a safe relative path"},
        {info("game", "", "client/../.."),
         "Game launch failed: the configured working directory is not a safe relative path"},
        {info("game", "", "\xff"), "Game launch failed: the configured working directory is not a safe relative path"},
    };
    for (const auto& [launchInfo, line] : cases) {
        EXPECT_EQ(launch(launchInfo), 0);
        EXPECT_NE(log_.find("[ERROR] [thread "), std::string::npos);
        EXPECT_NE(log_.find(line), std::string::npos) << log_;
    }
    // An empty records folder shows that none of the refused launches started a game.
    EXPECT_TRUE(fs::is_empty(records_));
}

TEST_F(GameLauncherTest, TwoInstancesGetIdenticalCommandLines) {
    EXPECT_EQ(launch(info("game", "-a \"b c\""), 2), 2);

    const auto started = records(2);
    ASSERT_EQ(started.size(), 2u);
    EXPECT_EQ(started[0].argv, started[1].argv);
    EXPECT_EQ(started[0].workingDirectory, started[1].workingDirectory);
    EXPECT_NE(log_.find("Successfully launched 2 game instance(s)"), std::string::npos);
}

TEST_F(GameLauncherTest, CountsBelowTwoStartOneInstance) {
    EXPECT_EQ(launch(info("game"), 0), 1);
    EXPECT_EQ(launch(info("game"), -3), 1);
    // Each of the two launches starts exactly one game, so two records are expected in all.
    EXPECT_EQ(records(2).size(), 2u);
}

TEST_F(GameLauncherTest, SecondInstanceIsTriedWhenTheFirstFails) {
    int attempts = 0;
    // Fails only the first start, with EAGAIN reported as from execve. Every later call starts the
    // process for real, so one failure does not stop the second instance.
    const ProcessStarter failFirst = [&](const fs::path& program, const Words& arguments, const fs::path& directory,
                                         platform::LaunchFailure* failure) {
        if (++attempts == 1) {
            *failure = {"execve", EAGAIN};
            return false;
        }
        return platform::startDetached(program, arguments, directory, failure);
    };

    // Two instances are asked for and two attempts are made, but only one succeeds, so the result
    // is 1.
    EXPECT_EQ(launch(info("game"), 2, true, failFirst), 1);

    EXPECT_EQ(attempts, 2);
    EXPECT_EQ(records(1).size(), 1u);
    EXPECT_NE(log_.find("[ERROR] [thread "), std::string::npos);
    // The value 11 is the number this platform gives EAGAIN. The message names the configured
    // executable, "game", not its full path.
    EXPECT_NE(log_.find("execve(game) failed with system error 11 ("), std::string::npos) << log_;
    EXPECT_NE(log_.find("Successfully launched 1 game instance(s)"), std::string::npos);
}

TEST_F(GameLauncherTest, MissingExecutableStartsNothingAndSaysWhy) {
    EXPECT_EQ(launch(info("absent"), 2), 0);

    // The value 2 is ENOENT: the executable was never installed, so both starts fail and nothing
    // is reported as launched.
    EXPECT_NE(log_.find("failed with system error 2 (No such file or directory)"), std::string::npos) << log_;
    EXPECT_EQ(log_.find("Successfully launched"), std::string::npos);
}

TEST_F(GameLauncherTest, RefusedLaunchesStartNothing) {
    struct Case {
        std::optional<remote::GameLaunchInfo> info;
        bool complete;
        std::string line;
    };
    // The cases are: no launch information at all, for which both the error tag and the message
    // are checked; downloads that are not complete; and arguments holding a lead byte followed by
    // a byte that is not a continuation byte.
    const Case cases[] = {
        {std::nullopt, true, "[ERROR] [thread"},
        {std::nullopt, true, "Game launch rejected because launch information is unavailable"},
        {info("game"), false, "Game launch rejected because patch verification/downloads are not complete"},
        {info("game", "-name \xc3\x28"), true, "Game launch arguments are not valid UTF-8"},
    };
    for (const auto& testCase : cases) {
        testing::internal::CaptureStderr();
        // launchGame is called directly with two instances and the default starter, so each
        // refusal has to stop the launch before any start is attempted.
        EXPECT_EQ(launchGame(testCase.info, install_, testCase.complete, 2), 0);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find(testCase.line), std::string::npos) << log;
        EXPECT_EQ(log.find("Successfully launched"), std::string::npos);
    }
    EXPECT_TRUE(fs::is_empty(records_));
}

// Cases worth tracing: a\\\"b gives a\"b (an odd run of backslashes before a quote keeps a literal
// quote), and a\\"b c" gives a\b c (an even run halves, and the quote opens a group). Backslashes
// not before a quote stay as they are. A doubled quote inside a group gives one quote. An
// unterminated group runs to the end. Shell characters are plain text.
TEST(SplitCommandLineArgumentsTest, FollowsTheWindowsRules) {
    const std::pair<std::string, Words> cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"a b\tc", {"a", "b", "c"}},
        {"  lead and  trail  ", {"lead", "and", "trail"}},
        {R"("a b" c)", {"a b", "c"}},
        {R"(pre"fix mid"post)", {"prefix midpost"}},
        {R"("")", {""}},
        {R"(a "" b)", {"a", "", "b"}},
        {R"(\"quoted\")", {R"("quoted")"}},
        {R"(a\\\"b)", {R"(a\"b)"}},
        {R"(a\\"b c")", {R"(a\b c)"}},
        {R"(back\slash\\ x)", {R"(back\slash\\)", "x"}},
        {R"("in ""quotes"" here")", {R"(in "quotes" here)"}},
        {R"("unterminated group)", {"unterminated group"}},
        {"no; shell | here $(x)", {"no;", "shell", "|", "here", "$(x)"}},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(splitCommandLineArguments(text), expected) << text;
    }
}

}  // namespace
}  // namespace quenra::game
