// Closing the window ends the patcher within two seconds whatever the network does: a shutdown
// that hangs past the watchdog's limit ends the process, one that finishes in time does not.
#include "app/exit_watchdog.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/test_environment.h"

namespace quenra::app {
namespace {

TEST(ExitWatchdog, AShutdownThatHangsEndsTheProcessAndOneInTimeDoesNot) {
    const auto probe = test::testProgramsDir() / "exit_watchdog_probe";
    EXPECT_EQ(test::runProgram(probe, {"hang"}).exitCode, 7);
    EXPECT_EQ(test::runProgram(probe, {"orderly"}).exitCode, 0);
}

}  // namespace
}  // namespace quenra::app
