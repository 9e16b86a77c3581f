/*
 * Tests the patcher's fatal-error reporting. showFatalError and showWarning write a tagged log
 * line and a message box, which goes to standard error when no desktop is present.
 * installFatalHandlers turns an uncaught exception or a fatal signal on any thread into one FATAL
 * line before the process ends. Death tests run each case in a child process and match its
 * standard error against a pattern. Every test first points the state folder at a fresh temporary
 * folder and starts the log.
 */
#include "diag/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "diag/log.h"
#include "patch/file_pieces.h"
#include "patch/thread_pool.h"
#include "platform/thread.h"
#include "platform/alternate_signal_stack.h"
#include "support/test_environment.h"

namespace quenra::diag {
namespace {

class FatalTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The threadsafe style makes each death test re-run the test binary instead of forking the
        // current process, which matters because these cases start threads.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        // No desktop: every box goes to standard error, where the tests read it.
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        setenv("XDG_STATE_HOME", test::makeTempFolder("state").c_str(), 1);
        initLog();
    }
};

TEST_F(FatalTest, FatalErrorLogsDetailsOrUserTextAndAnswersOne) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(showFatalError("User text.", ""), 1);
    EXPECT_EQ(showFatalError("Other text.", "the details"), 1);
    const std::string output = testing::internal::GetCapturedStderr();
    EXPECT_NE(output.find("[FATAL] [thread "), std::string::npos);
    // The log line carries the details when any are given and the user text otherwise.
    EXPECT_NE(output.find("] User text.\n"), std::string::npos);
    EXPECT_NE(output.find("] the details\n"), std::string::npos);
    EXPECT_EQ(output.find("] Other text.\n"), std::string::npos);
    // The box always shows the user text followed by the log path, with no details after it.
    EXPECT_NE(output.find("Quenra Patcher - Error: Other text.\n\nDiagnostic log:\n" + logFilePath().string()),
              std::string::npos);
    EXPECT_EQ(output.find("Diagnostic log:\n" + logFilePath().string() + "the details"), std::string::npos);
}

TEST_F(FatalTest, WarningShowsOnlyTheUserText) {
    testing::internal::CaptureStderr();
    showWarning("Be careful.", "warn details");
    const std::string output = testing::internal::GetCapturedStderr();
    // A warning logs its details at WARN, but its box holds only the user text and no log path.
    EXPECT_NE(output.find("[WARN] [thread "), std::string::npos);
    EXPECT_NE(output.find("] warn details\n"), std::string::npos);
    EXPECT_NE(output.find("Quenra Patcher - Warning: Be careful.\n"), std::string::npos);
    EXPECT_EQ(output.find("Diagnostic log"), std::string::npos);
}

TEST_F(FatalTest, ExceptionEscapingAThreadEndsTheProcessWithOneFatalLine) {
    EXPECT_EXIT(
        {
            installFatalHandlers();
            std::thread([] { throw std::runtime_error("boom in worker"); }).join();
        },
        ::testing::ExitedWithCode(1),
        R"(\[FATAL\] \[thread [0-9]+\] Unhandled C\+\+ exception: boom in worker)");
}

TEST_F(FatalTest, NonStandardExceptionIsNamedAsSuch) {
    EXPECT_EXIT(
        {
            installFatalHandlers();
            std::thread([] { throw 42; }).join();
        },
        ::testing::ExitedWithCode(1), R"(Unhandled non-standard C\+\+ exception)");
}

TEST_F(FatalTest, FatalSignalWritesAFatalLineAndEndsWithTheSignal) {
    EXPECT_EXIT(
        {
            installFatalHandlers();
            std::raise(SIGILL);
        },
        ::testing::KilledBySignal(SIGILL), R"(\[FATAL\] \[thread [0-9]+\] Unhandled fatal signal 4 \(SIGILL\))");
}

// Depth starts at 0 and only grows, so it never equals -1; volatile keeps the compiler from
// proving that and dropping the recursion.
volatile int gNeverReachedDepth = -1;

// Recursion without end that no compiler folds away: every frame keeps a buffer of its own.
[[gnu::noinline]] int overflowTheStack(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth == gNeverReachedDepth) return 0;
    // Adding frame[0] after the call keeps the call out of tail position, so every level keeps its
    // frame.
    return overflowTheStack(depth + 1) + frame[0];
}

// A thread that runs out of stack has none left for the crash handler unless it was given a stack
// of its own; each kind of thread the patcher starts must still leave the FATAL line.
TEST_F(FatalTest, StackOverflowOnAWorkerThreadWritesAFatalLine) {
    struct Case {
        const char* name;
        void (*run)();
    };
    const Case cases[] = {
        {"worker of the download thread pool",
         [] {
             patch::ThreadPool pool(1);
             // get() waits for the task, so the overflow happens while this case runs.
             pool.enqueue([] { return overflowTheStack(0); }).get();
         }},
        {"thread with its own signal stack",
         [] {
             std::thread([] {
                 // This thread installs an alternate signal stack of its own for its lifetime.
                 const platform::AlternateSignalStack signalStack;
                 overflowTheStack(0);
             }).join();
         }},
        {"thread started by the program's thread helper", [] { platform::Thread([] { overflowTheStack(0); }).join(); }},
        {"task started by the program's thread helper", [] { platform::runAsync([] { overflowTheStack(0); }).get(); }},
        {"helper thread of a file read in pieces",
         [] {
             patch::runPieces(2, [](std::size_t piece) {
                 // Only piece 1 recurses, so one of the two pieces crashes.
                 if (piece == 1) overflowTheStack(0);
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                installFatalHandlers();
                c.run();
            },
            ::testing::KilledBySignal(SIGSEGV), R"(\[FATAL\] \[thread [0-9]+\] Unhandled fatal signal 11 \(SIGSEGV\))");
    }
}

}  // namespace
}  // namespace quenra::diag
