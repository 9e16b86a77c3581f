/*
 * Tests the patcher's diagnostic log. It checks where initLog places patcher.log (the XDG state
 * folder, or fallbacks when that is unusable), the line format, and rotation to
 * patcher.previous.log. Rotation happens only above 2 MiB and only when no other patcher still
 * writes the log. It also checks that no link in the shared temporary folder is followed and that
 * concurrent threads write whole lines. Each test points XDG_STATE_HOME at a fresh temporary
 * folder, whose QuenraPatcher subfolder holds the log.
 */
#include "diag/log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "support/scoped_environment.h"
#include "support/test_environment.h"

namespace quenra::diag {
namespace {

namespace fs = std::filesystem;

// A missing file gives an empty list.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        stateHome = test::makeTempFolder("state");
        setenv("XDG_STATE_HOME", stateHome.c_str(), 1);
        folder = stateHome / "QuenraPatcher";
        fs::create_directories(folder);
    }
    // Replaces the file with size bytes of 'x' and no newline.
    void writeLogOfSize(const fs::path& file, std::uintmax_t size) {
        std::ofstream out(file, std::ios::binary);
        out << std::string(size, 'x');
    }
    fs::path stateHome;
    fs::path folder;
};

TEST_F(LogTest, LinesHaveTheDocumentedFormatAndBracesArePrintedUnchanged) {
    ASSERT_TRUE(initLog());
    EXPECT_EQ(logFilePath(), folder / "patcher.log");
    logLine("INFO", "value {} and {0} stay");
    logLine("DEBUG", "debug line");

    const auto lines = readLines(folder / "patcher.log");
    // initLog writes a launch banner first, then the two lines follow; DEBUG lines are kept as
    // well.
    ASSERT_EQ(lines.size(), 3u);
    // Timestamp with milliseconds, level, thread number, then the message.
    const std::regex format(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\w+)\] \[thread \d+\] (.*)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
    EXPECT_EQ(match[1], "INFO");
    EXPECT_EQ(match[2], "-------------------- new launch --------------------");
    ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
    // Braces come out unchanged, so the message is not used as a format string.
    EXPECT_EQ(match[2], "value {} and {0} stay");
    ASSERT_TRUE(std::regex_match(lines[2], match, format)) << lines[2];
    EXPECT_EQ(match[1], "DEBUG");
}

TEST_F(LogTest, RotatesOnlyAboveTwoMebibytes) {
    // 2'097'152 is 2 × 1024 × 1024.
    constexpr std::uintmax_t kLimit = 2'097'152;
    writeLogOfSize(folder / "patcher.log", kLimit);
    // A log of exactly the limit is kept, and the banner appended to it pushes it past the limit.
    initLog();
    EXPECT_FALSE(fs::exists(folder / "patcher.previous.log"));
    EXPECT_GT(fs::file_size(folder / "patcher.log"), kLimit);

    writeLogOfSize(folder / "patcher.log", kLimit + 1);
    writeLogOfSize(folder / "patcher.previous.log", 10);
    initLog();
    // One byte more rotates: the old log replaces the 10-byte previous log, and the new log holds
    // only the banner.
    EXPECT_EQ(fs::file_size(folder / "patcher.previous.log"), kLimit + 1);
    EXPECT_LT(fs::file_size(folder / "patcher.log"), 1000u);
}

// A second start while the first still runs: the first one's lines must keep landing in
// patcher.log, so the log is rotated only once no other patcher writes to it.
TEST_F(LogTest, LogOfARunningPatcherIsNotRotatedAway) {
    constexpr std::uintmax_t kLimit = 2'097'152;
    int ready[2];
    int go[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(go), 0);
    // Flushing before fork keeps buffered output from being written twice, once by each process.
    std::fflush(nullptr);
    const pid_t first = ::fork();
    // The child opens the log, signals that it is ready, waits for go, then writes one more line
    // and exits.
    if (first == 0) {
        initLog();
        char byte = 1;
        [[maybe_unused]] auto wrote = ::write(ready[1], &byte, 1);
        [[maybe_unused]] auto read = ::read(go[0], &byte, 1);
        logLine("INFO", "the first patcher is still here");
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    // The first patcher has been running for a long time: its log has grown past the limit.
    std::ofstream(folder / "patcher.log", std::ios::binary | std::ios::app) << std::string(kLimit + 1, 'x');

    // The log is past the limit, but the child still uses it, so this start must not rotate it.
    initLog();
    EXPECT_FALSE(fs::exists(folder / "patcher.previous.log"));
    ASSERT_EQ(::write(go[1], &byte, 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const auto lines = readLines(folder / "patcher.log");
    ASSERT_FALSE(lines.empty());
    // The child's last line lands at the end of patcher.log, so both processes wrote to the same
    // file.
    EXPECT_NE(lines.back().find("the first patcher is still here"), std::string::npos) << lines.back();

    // Alone now, a new start rotates.
    initLog();
    EXPECT_GT(fs::file_size(folder / "patcher.previous.log"), kLimit);
    EXPECT_LT(fs::file_size(folder / "patcher.log"), 1000u);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

TEST_F(LogTest, PreviousLogIsUntouchedWhenNoLogExists) {
    std::ofstream(folder / "patcher.previous.log") << "older run";
    initLog();
    std::ifstream in(folder / "patcher.previous.log");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "older run");
}

TEST_F(LogTest, UnusableStateFolderFallsBackToTheTemporaryDirectory) {
    // An empty value and a relative path are both unusable as a state folder.
    for (const char* bad : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", bad, 1);
        // HOME is saved here and restored at the end of each round.
        const std::string home = std::getenv("HOME");
        const auto tmp = test::makeTempFolder("tmpdir");
        setenv("TMPDIR", tmp.c_str(), 1);
        // HOME is unusable too, so the temporary directory is next.
        setenv("HOME", "", 1);
        initLog();
        // The shared temporary folder holds one folder per user.
        EXPECT_EQ(logFilePath(), tmp / ("QuenraPatcher-" + std::to_string(::geteuid())) / "patcher.log")
            << "XDG_STATE_HOME=" << bad;
        setenv("HOME", home.c_str(), 1);
    }
}

// A link in the shared temporary folder, made by whoever came first, must not lead the log into a
// file elsewhere: the log goes to the next place instead.
TEST_F(LogTest, LinkInTheSharedTemporaryFolderIsNotFollowed) {
    const auto tmp = test::makeTempFolder("tmpdir");
    const auto elsewhere = test::makeTempFolder("elsewhere");
    const auto current = test::makeTempFolder("current");
    // The per-user folder name in the temporary folder is taken by a link to another folder.
    fs::create_directory_symlink(elsewhere, tmp / ("QuenraPatcher-" + std::to_string(::geteuid())));
    const test::ScopedEnvironment environment{{"XDG_STATE_HOME", nullptr}, {"HOME", nullptr}, {"TMPDIR", tmp.c_str()}};
    const auto saved = fs::current_path();
    // Reached only after the state folder, home and temporary folder are ruled out, the log falls
    // back to QuenraPatcher under the working directory; that directory is restored right after
    // initLog.
    fs::current_path(current);
    initLog();
    fs::current_path(saved);
    EXPECT_EQ(logFilePath(), current / "QuenraPatcher" / "patcher.log");
    // Nothing was created through the link.
    EXPECT_TRUE(fs::is_empty(elsewhere));
}

TEST_F(LogTest, ConcurrentThreadsWriteWholeLines) {
    initLog();
    constexpr int kLinesPerThread = 500;
    auto writer = [](char mark) {
        const std::string message(200, mark);
        // Each of the two threads writes 500 lines of 200 identical characters.
        for (int i = 0; i < kLinesPerThread; ++i) logLine("INFO", message);
    };
    std::thread first(writer, 'a');
    std::thread second(writer, 'b');
    first.join();
    second.join();

    int aLines = 0;
    int bLines = 0;
    for (const auto& line : readLines(folder / "patcher.log")) {
        if (line.find("new launch") != std::string::npos) continue;
        // The last 200 characters of every line must be one letter throughout; any mix means two
        // writes interleaved inside a line.
        const auto message = line.substr(line.size() - 200);
        if (message == std::string(200, 'a')) ++aLines;
        else if (message == std::string(200, 'b')) ++bLines;
        else ADD_FAILURE() << "torn line: " << line;
    }
    // Exact counts also show that no line was lost.
    EXPECT_EQ(aLines, kLinesPerThread);
    EXPECT_EQ(bLines, kLinesPerThread);
}

}  // namespace
}  // namespace quenra::diag
