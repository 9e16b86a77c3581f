#include "app/instance_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/working_directories.h"
#include "platform/elevation.h"
#include "platform/instance_lock.h"
#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/test_environment.h"

namespace quenra::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Five rounds of 20 ms, so a guard that finds the lock held gives up after about 100 ms.
constexpr InstanceWaitLimits kShortWait{5, 20ms};

TEST(InstanceGuard, FirstOwnsTheLockAndASecondGivesUpWhileTheFirstIsHidden) {
    const auto lock = test::makeTempFolder("lock") / "instance.lock";
    InstanceGuard first(lock, kShortWait);
    EXPECT_TRUE(first.isFirst());
    EXPECT_TRUE(first.owned());
    ASSERT_NE(first.channel(), nullptr);

    InstanceGuard second(lock, kShortWait);
    EXPECT_FALSE(second.isFirst());
    EXPECT_FALSE(second.owned());
    // The first window was never marked visible, so there is nothing to bring forward.
    EXPECT_FALSE(bringExistingWindowForward(lock));
}

// The lock file of a user with a runtime folder, and of one with a home folder so deep that a
// socket file beside the lock could not be named (a socket path must fit in 108 bytes).
fs::path lockFileInRuntimeFolder() { return platform::InstanceLock::defaultLockFile(test::makeTempFolder("temp")); }

// The home path has a component of 100 characters, and cache and runtime variables are unset, so
// the lock falls below this long home.
fs::path lockFileBelowALongHome() {
    const auto home = test::makeTempFolder("home") / std::string(100, 'h');
    fs::create_directories(home);
    const test::ScopedEnvironment environment{
        {"HOME", home.c_str()}, {"XDG_CACHE_HOME", nullptr}, {"XDG_RUNTIME_DIR", nullptr}};
    // An empty path tells the caller that working directories could not be set up; the test then
    // fails on it.
    if (!establishWorkingDirectories(test::makeTempFolder("game") / "QuenraPatcher")) return {};
    return platform::InstanceLock::defaultLockFile(tempRoot());
}

TEST(InstanceGuard, VisibleWindowIsBroughtForwardInsteadOfWaiting) {
    struct Case {
        const char* name;
        fs::path (*lockFile)();
    };
    for (const Case& c :
         {Case{"runtime folder", lockFileInRuntimeFolder}, Case{"long home folder", lockFileBelowALongHome}}) {
        SCOPED_TRACE(c.name);
        const auto lock = c.lockFile();
        ASSERT_FALSE(lock.empty());
        InstanceGuard first(lock, kShortWait);
        ASSERT_NE(first.channel(), nullptr) << lock;
        first.channel()->setWindowVisible(true);

        const auto started = std::chrono::steady_clock::now();
        // 300 rounds of 100 ms would be 30 seconds; a visible first window must end the wait long
        // before that.
        InstanceGuard second(lock, InstanceWaitLimits{300, 100ms});
        EXPECT_FALSE(second.isFirst());
        EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);  // it did not sit out the 30 seconds

        // A raise request is consumed by reading it: false before the request, true once, then
        // false again.
        EXPECT_FALSE(first.channel()->takeRaiseRequest());
        EXPECT_TRUE(bringExistingWindowForward(lock));
        EXPECT_TRUE(first.channel()->takeRaiseRequest());
        EXPECT_FALSE(first.channel()->takeRaiseRequest());
        // No socket file: one left by an elevated copy would belong to root.
        EXPECT_FALSE(fs::exists(platform::instanceChannelFile(lock)));
    }
}

// An elevated copy runs as root with the user's runtime folder, so root may make the lock file the
// user opens next, and root's window may be the one a later start of the user's must bring forward.
TEST(InstanceGuard, LockMadeByAnElevatedCopyStillGuardsTheUsersStarts) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to run a start as an unprivileged user";
    const auto folder = test::makeTempFolder("runtime");
    fs::permissions(folder, fs::perms(0755));
    const auto lock = folder / "instance.lock";
    // As pkexec does, the elevated copy learns which player it acts for.
    const passwd* player = ::getpwnam("nobody");
    ASSERT_NE(player, nullptr);
    ::setenv("PKEXEC_UID", std::to_string(player->pw_uid).c_str(), 1);
    struct Case {
        const char* name;
        bool elevatedRuns;
        bool windowVisible;
        // A result of 3, first without owning the lock, would mean the root-made file could not be
        // opened; no case expects it.
        int expected;  // 0: not first and brought forward; 1: not first, hidden; 2: first and owner
    };
    const Case cases[] = {
        {"elevated copy shows its window", true, true, 0},
        {"elevated copy is closing", true, false, 1},
        {"elevated copy has ended", false, false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The guard is taken by this root process; the child runs as an unprivileged user.
        auto elevated = std::make_unique<InstanceGuard>(lock, kShortWait);
        ASSERT_TRUE(elevated->isFirst());
        if (elevated->channel()) elevated->channel()->setWindowVisible(c.windowVisible);
        // Releasing the elevated guard before the child starts is the "has ended" case, where the
        // user's start must own the lock file root created.
        if (!c.elevatedRuns) elevated.reset();
        const int result = test::runInChild(
            [&] {
                InstanceGuard user(lock, kShortWait);
                if (user.isFirst()) return user.owned() ? 2 : 3;
                return bringExistingWindowForward(lock) ? 0 : 1;
            },
            true);
        EXPECT_EQ(result, c.expected);
    }
    ::unsetenv("PKEXEC_UID");
}

// The update helper starts the new patcher while the one it replaces may still show its window.
TEST(InstanceGuard, UpdatedSuccessorWaitsForTheVisiblePatcherItReplaces) {
    const auto lock = test::makeTempFolder("lock") / "instance.lock";
    auto first = std::make_unique<InstanceGuard>(lock, kShortWait);
    ASSERT_NE(first->channel(), nullptr);
    first->channel()->setWindowVisible(true);
    std::thread closer([&] {
        std::this_thread::sleep_for(300ms);
        first.reset();
    });
    // With successor set, a visible holder does not make the new start give up; it waits until the
    // closer releases the lock after 300 ms.
    InstanceGuard successor(lock, InstanceWaitLimits{.rounds = 300, .roundWait = 100ms, .successor = true});
    closer.join();
    EXPECT_TRUE(successor.isFirst());
    EXPECT_TRUE(successor.owned());
}

TEST(InstanceGuard, SecondStartWaitsForAClosingFirstAndThenRuns) {
    const auto lock = test::makeTempFolder("lock") / "instance.lock";
    auto first = std::make_unique<InstanceGuard>(lock, kShortWait);
    std::thread closer([&] {
        std::this_thread::sleep_for(100ms);
        first.reset();
    });
    // The first guard is released after 100 ms, well within 300 rounds, so the waiting start ends
    // up first and owner.
    InstanceGuard second(lock, InstanceWaitLimits{300, 100ms});
    closer.join();
    EXPECT_TRUE(second.isFirst());
    EXPECT_TRUE(second.owned());
}

TEST(InstanceGuard, LockOfAKilledHolderCountsAsAbandoned) {
    const auto lock = test::makeTempFolder("lock") / "instance.lock";
    // The pipe makes the parent wait until the child really holds the lock.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        platform::InstanceLock held(lock);
        // A zero wait takes the lock only if it is free, which it is in the fresh folder.
        held.acquire(0ms);
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    {
        // While the child lives the lock stays held, so this start gives up after the short wait.
        InstanceGuard blocked(lock, kShortWait);
        EXPECT_FALSE(blocked.isFirst());
    }
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // After the killed child is reaped, the lock it never released no longer blocks anyone.
    InstanceGuard next(lock, kShortWait);
    EXPECT_TRUE(next.isFirst());
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST(InstanceGuard, UnusableLockFileLetsThePatcherRunUnprotected) {
    // The lock's parent folder does not exist, so the guard runs as first without owning any lock.
    InstanceGuard guard(test::makeTempFolder("lock") / "missing" / "instance.lock", kShortWait);
    EXPECT_TRUE(guard.isFirst());
    EXPECT_FALSE(guard.owned());
}

// Puts a shell script named pkexec ahead of the real one on PATH and records each argument it
// gets, one per line; TearDown restores PATH.
class ElevationTest : public ::testing::Test {
protected:
    // A stand-in for pkexec on the search path that records its arguments and exits with `status`.
    fs::path installStandIn(int status) {
        const auto folder = test::makeTempFolder("bin");
        record = folder / "arguments.txt";
        std::ofstream script(folder / "pkexec");
        // The script writes every argument on its own line into the record file, then exits with
        // the chosen status.
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << record.string() << "'\nexit "
               << status << "\n";
        script.close();
        fs::permissions(folder / "pkexec", fs::perms::owner_all);
        savedPath = std::getenv("PATH");
        setenv("PATH", (folder.string() + ":" + savedPath).c_str(), 1);
        return folder;
    }
    void TearDown() override {
        if (!savedPath.empty()) setenv("PATH", savedPath.c_str(), 1);
    }
    std::vector<std::string> recordedArguments() {
        std::ifstream in(record);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
    fs::path record;
    std::string savedPath;
};

TEST_F(ElevationTest, AcceptedPromptStartsTheElevatedCopyWithDisplayVariables) {
    installStandIn(0);
    setenv("DISPLAY", ":42", 1);
    platform::ElevationFailure failure;
    EXPECT_TRUE(platform::relaunchElevated(&failure));
    const auto arguments = recordedArguments();
    ASSERT_GE(arguments.size(), 3u);
    EXPECT_NE(std::find(arguments.begin(), arguments.end(), "DISPLAY=:42"), arguments.end());
    EXPECT_EQ(arguments[arguments.size() - 2], fs::canonical("/proc/self/exe").string());
    EXPECT_EQ(arguments.back(), "--elevated");
}

TEST_F(ElevationTest, DeclinedPromptReportsTheStatus) {
    installStandIn(126);
    platform::ElevationFailure failure;
    EXPECT_FALSE(platform::relaunchElevated(&failure));
    // A non-zero exit from pkexec, here 126, is handed back in failure.code.
    EXPECT_EQ(failure.code, 126);
}

}  // namespace
}  // namespace quenra::app
