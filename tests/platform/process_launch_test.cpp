/*
 * Starts /bin/sh through spawnProcess and startDetached with a script that writes its working
 * folder, open descriptors, /proc stat fields and arguments to a report file, then reads that file
 * back. A descriptor left open without close-on-exec is set up before each start and must not
 * appear in the child. The checks cover exact argument passing with no shell expansion, the
 * working folder, parent and session, no PATH lookup, failure details naming the failing call, and
 * how a child killed by a signal is reported.
 */
#include "platform/process_launch.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "update/update_test_support.h"

namespace quenra::platform {
namespace {

namespace fs = std::filesystem;

// Writes what the started shell sees (working folder, open descriptors, /proc stat line, then each
// argument in brackets) to $1, under a temporary name first so that a reader never sees half.
// While the shell lists its descriptors, the listed folder itself is open as descriptor 3.
constexpr char kReportScript[] = R"(out=$1; shift
fds=""; for f in /proc/$$/fd/*; do fds="$fds ${f##*/}"; done
stat=$(cat /proc/$$/stat)
{ printf '%s\n' "$PWD" "$fds" "$stat"; printf '[%s]\n' "$@"; } > "$out.tmp" && mv "$out.tmp" "$out"
exit 7
)";

// The leading space comes from the script's fds="" prefix, and 3 is the folder being listed, so
// the leaked descriptor 100 must not show up.
constexpr char kOnlyStandardStreams[] = " 0 1 2 3";

// A descriptor without close-on-exec, as a careless library might leave one.
int leakDescriptor() {
    // Opened without O_CLOEXEC, and dup2 does not carry close-on-exec to the new descriptor, so
    // 100 stays open across exec unless the launcher closes it.
    const int fd = open("/dev/null", O_RDONLY);
    const int high = dup2(fd, 100);
    close(fd);
    return high;
}

// Each would change under a shell: splitting, quotes, command substitution, an empty argument,
// separators and a glob. "$(touch pwned)" would leave a file named pwned if it were ever run.
const std::vector<std::string> kTrickyArguments = {
    "two words", "it's \"quoted\"", "$(touch pwned)", "", "semi;colon && echo", "*", "--updated"};

// Fields parsed back from the report; parent and session come from the stat line.
struct Report {
    std::string workingDirectory;
    std::string descriptors;
    long parent = 0;
    long session = 0;
    std::vector<std::string> arguments;
};

Report readReport(const fs::path& file) {
    std::ifstream stream(file);
    Report report;
    std::string stat;
    std::getline(stream, report.workingDirectory);
    std::getline(stream, report.descriptors);
    std::getline(stream, stat);
    // The command name in parentheses may contain spaces, so fields are read after the last ')'
    // and the space that follows it: state, parent, group, session.
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state;
    long group = 0;
    fields >> state >> report.parent >> group >> report.session;
    for (std::string line; std::getline(stream, line);) {
        // Strips the brackets the script adds, which keep an empty argument visible as "[]".
        report.arguments.push_back(line.substr(1, line.size() - 2));
    }
    return report;
}

class ProcessLaunchTest : public ::testing::Test {
protected:
    // Each fixture gets its own temporary folder; the working folder's name has parentheses and
    // spaces on purpose.
    fs::path folder_ = test::makeTempFolder("launch");
    fs::path workingDirectory_ = folder_ / "dir (with) spaces";
    fs::path report_ = folder_ / "report";

    void SetUp() override { fs::create_directories(workingDirectory_); }

    std::vector<std::string> shellArguments() const {
        // With sh -c, "sh" becomes $0 and the report path becomes $1, which the script shifts
        // away, so "$@" holds exactly the tricky arguments.
        std::vector<std::string> arguments = {"-c", kReportScript, "sh", report_.string()};
        arguments.insert(arguments.end(), kTrickyArguments.begin(), kTrickyArguments.end());
        return arguments;
    }
};

TEST_F(ProcessLaunchTest, SpawnedChildGetsEachArgumentVerbatimInItsWorkingFolder) {
    // The leak is open across the spawn and closed right after, so only the launcher can keep it
    // out of the child.
    const int leaked = leakDescriptor();
    LaunchFailure failure;
    const auto child = spawnProcess("/bin/sh", shellArguments(), workingDirectory_, &failure);
    close(leaked);
    ASSERT_TRUE(child.has_value()) << failure.call << " " << failure.errorNumber;
    // 7 is the script's own exit status, returned unchanged.
    EXPECT_EQ(waitForProcess(*child), 7);
    const Report report = readReport(report_);
    EXPECT_EQ(report.workingDirectory, workingDirectory_.string());
    EXPECT_EQ(report.descriptors, kOnlyStandardStreams);
    // A spawned child's parent is this test process.
    EXPECT_EQ(report.parent, getpid());
    EXPECT_EQ(report.arguments, kTrickyArguments);
    EXPECT_FALSE(fs::exists(workingDirectory_ / "pwned"));
}

TEST_F(ProcessLaunchTest, DetachedProgramRunsInItsOwnSessionWithNothingInherited) {
    const int leaked = leakDescriptor();
    LaunchFailure failure;
    const bool started = startDetached("/bin/sh", shellArguments(), workingDirectory_, &failure);
    close(leaked);
    ASSERT_TRUE(started) << failure.call << " " << failure.errorNumber;
    // A detached program cannot be waited on, so the test polls; the script's final mv makes the
    // report appear only when complete.
    ASSERT_TRUE(test::eventually([&] { return fs::exists(report_); }));
    const Report report = readReport(report_);
    EXPECT_EQ(report.workingDirectory, workingDirectory_.string());
    EXPECT_EQ(report.descriptors, kOnlyStandardStreams);
    // A different parent and a new, non-zero session show that the program has left this process
    // and its session.
    EXPECT_NE(report.parent, getpid());
    EXPECT_NE(report.session, getsid(0));
    EXPECT_NE(report.session, 0);
    EXPECT_EQ(report.arguments, kTrickyArguments);
    EXPECT_FALSE(fs::exists(workingDirectory_ / "pwned"));
    // Not our child: there is nothing to wait for.
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
}

TEST_F(ProcessLaunchTest, FailuresNameTheCallAndTheError) {
    LaunchFailure failure;
    // An empty working folder is passed here, so the missing program is the only fault.
    // startDetached reports the failing execve, but a missing folder fails chdir first.
    EXPECT_FALSE(startDetached(folder_ / "missing program", {}, {}, &failure));
    EXPECT_EQ(failure.call, "execve");
    EXPECT_EQ(failure.errorNumber, ENOENT);

    failure = {};
    EXPECT_FALSE(startDetached("/bin/sh", {"-c", "exit 0"}, folder_ / "missing folder", &failure));
    EXPECT_EQ(failure.call, "chdir");
    EXPECT_EQ(failure.errorNumber, ENOENT);

    failure = {};
    // spawnProcess reports its failure under posix_spawn instead.
    EXPECT_FALSE(spawnProcess(folder_ / "missing program", {}, {}, &failure).has_value());
    EXPECT_EQ(failure.call, "posix_spawn");
    EXPECT_EQ(failure.errorNumber, ENOENT);
}

// A bare "sh" would run through a PATH search; both calls fail, so names are taken only as given.
TEST_F(ProcessLaunchTest, ProgramIsNeverLookedUpThroughPath) {
    LaunchFailure failure;
    EXPECT_FALSE(spawnProcess("sh", {"-c", "exit 0"}, folder_, &failure).has_value());
    EXPECT_FALSE(startDetached("sh", {"-c", "exit 0"}, folder_, &failure));
}

TEST_F(ProcessLaunchTest, ExitBySignalIsReportedAbove128) {
    const auto child = spawnProcess("/bin/sh", {"-c", "kill -9 $$"}, {});
    ASSERT_TRUE(child.has_value());
    // A signal death is reported as 128 plus the signal, here 128 + 9 = 137. A second wait has
    // nothing left to collect and returns no value.
    EXPECT_EQ(waitForProcess(*child), 128 + 9);
    EXPECT_FALSE(waitForProcess(*child).has_value());
}

}  // namespace
}  // namespace quenra::platform
