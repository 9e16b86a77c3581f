#include "diag/fatal.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "diag/log.h"
#include "support/test_environment.h"

namespace quenra::diag {
namespace {

class FatalTest : public ::testing::Test {
protected:
    void SetUp() override {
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
    EXPECT_NE(output.find("] User text.\n"), std::string::npos);
    EXPECT_NE(output.find("] the details\n"), std::string::npos);
    EXPECT_EQ(output.find("] Other text.\n"), std::string::npos);
    EXPECT_NE(output.find("Quenra Patcher - Error: Other text.\n\nDiagnostic log:\n" + logFilePath().string()),
              std::string::npos);
    EXPECT_EQ(output.find("Diagnostic log:\n" + logFilePath().string() + "the details"), std::string::npos);
}

TEST_F(FatalTest, WarningShowsOnlyTheUserText) {
    testing::internal::CaptureStderr();
    showWarning("Be careful.", "warn details");
    const std::string output = testing::internal::GetCapturedStderr();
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

}  // namespace
}  // namespace quenra::diag
