#include "diag/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_environment.h"

namespace quenra::diag {
namespace {

namespace fs = std::filesystem;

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
    ASSERT_EQ(lines.size(), 3u);
    const std::regex format(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[(\w+)\] \[thread \d+\] (.*)$)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[0], match, format)) << lines[0];
    EXPECT_EQ(match[1], "INFO");
    EXPECT_EQ(match[2], "-------------------- new launch --------------------");
    ASSERT_TRUE(std::regex_match(lines[1], match, format)) << lines[1];
    EXPECT_EQ(match[2], "value {} and {0} stay");
    ASSERT_TRUE(std::regex_match(lines[2], match, format)) << lines[2];
    EXPECT_EQ(match[1], "DEBUG");
}

TEST_F(LogTest, RotatesOnlyAboveTwoMebibytes) {
    constexpr std::uintmax_t kLimit = 2'097'152;
    writeLogOfSize(folder / "patcher.log", kLimit);
    initLog();
    EXPECT_FALSE(fs::exists(folder / "patcher.previous.log"));
    EXPECT_GT(fs::file_size(folder / "patcher.log"), kLimit);

    writeLogOfSize(folder / "patcher.log", kLimit + 1);
    writeLogOfSize(folder / "patcher.previous.log", 10);
    initLog();
    EXPECT_EQ(fs::file_size(folder / "patcher.previous.log"), kLimit + 1);
    EXPECT_LT(fs::file_size(folder / "patcher.log"), 1000u);
}

TEST_F(LogTest, PreviousLogIsUntouchedWhenNoLogExists) {
    std::ofstream(folder / "patcher.previous.log") << "older run";
    initLog();
    std::ifstream in(folder / "patcher.previous.log");
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "older run");
}

TEST_F(LogTest, UnusableStateFolderFallsBackToTheTemporaryDirectory) {
    for (const char* bad : {"", "relative/state"}) {
        setenv("XDG_STATE_HOME", bad, 1);
        const std::string home = std::getenv("HOME");
        const auto tmp = test::makeTempFolder("tmpdir");
        setenv("TMPDIR", tmp.c_str(), 1);
        // HOME is unusable too, so the temporary directory is next.
        setenv("HOME", "", 1);
        initLog();
        EXPECT_EQ(logFilePath(), tmp / "QuenraPatcher" / "patcher.log") << "XDG_STATE_HOME=" << bad;
        setenv("HOME", home.c_str(), 1);
    }
}

TEST_F(LogTest, ConcurrentThreadsWriteWholeLines) {
    initLog();
    constexpr int kLinesPerThread = 500;
    auto writer = [](char mark) {
        const std::string message(200, mark);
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
        const auto message = line.substr(line.size() - 200);
        if (message == std::string(200, 'a')) ++aLines;
        else if (message == std::string(200, 'b')) ++bLines;
        else ADD_FAILURE() << "torn line: " << line;
    }
    EXPECT_EQ(aLines, kLinesPerThread);
    EXPECT_EQ(bLines, kLinesPerThread);
}

}  // namespace
}  // namespace quenra::diag
