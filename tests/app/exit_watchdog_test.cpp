// Closing the window ends the patcher within two seconds whatever the network does: a shutdown
// that hangs past the watchdog's limit ends the process, one that finishes in time does not.
#include "app/exit_watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/child_process.h"

namespace quenra::app {
namespace {

using namespace std::chrono_literals;

TEST(ExitWatchdog, AShutdownThatHangsEndsTheProcessAndOneInTimeDoesNot) {
    // A transfer that never returns, as a stalled server can make one.
    const int hung = test::runInChild([] {
        const ExitWatchdog watchdog(7, 200ms);
        std::this_thread::sleep_for(1h);
        return 0;
    });
    EXPECT_EQ(hung, 7);

    const int orderly = test::runInChild([] {
        {
            const ExitWatchdog watchdog(7, 5s);
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms);
        return 0;
    });
    EXPECT_EQ(orderly, 0);
}

}  // namespace
}  // namespace quenra::app
