// When the main loop draws and how long it sleeps: never for nothing, never for a hidden window,
// and never faster than about 60 frames a second.
#include "app/frame_scheduler.h"

#include <gtest/gtest.h>

namespace quenra::app {
namespace {

using namespace std::chrono_literals;
using Clock = FrameScheduler::Clock;

TEST(FrameSchedulerTest, DrawsOnlyWhenAskedAndNotFasterThanSixtyFramesASecond) {
    FrameScheduler frames;
    const Clock::time_point start = Clock::now();
    EXPECT_TRUE(frames.drawNow(start, true)) << "the first frame is drawn at once";
    EXPECT_EQ(frames.waitMs(start, true, false), 0);
    frames.frameDrawn(start);

    EXPECT_FALSE(frames.drawNow(start + 1s, true)) << "nothing changed";
    // With no frame requested the loop only polls: the idle interval, or the busy one when waitMs
    // is told that work is running.
    EXPECT_EQ(frames.waitMs(start + 1s, true, false), FrameScheduler::kIdlePoll.count());
    EXPECT_EQ(frames.waitMs(start + 1s, true, true), FrameScheduler::kBusyPoll.count());

    frames.frameDrawn(start + 1s);
    frames.requestFrame();
    EXPECT_FALSE(frames.drawNow(start + 1s + 5ms, true));
    // Worked numbers: the last frame was drawn at start+1s, and at +5ms the wait is 11 ms, so
    // frames are at least 16 ms apart and drawNow turns true at +16ms.
    EXPECT_EQ(frames.waitMs(start + 1s + 5ms, true, false), 11) << "sleeps until the next frame may be drawn";
    EXPECT_TRUE(frames.drawNow(start + 1s + 16ms, true));
}

TEST(FrameSchedulerTest, AHiddenWindowDrawsNothingUntilItCanBeSeenAgain) {
    FrameScheduler frames;
    const Clock::time_point start = Clock::now();
    frames.frameDrawn(start);
    frames.requestFrame();
    EXPECT_FALSE(frames.drawNow(start + 1s, false));
    // Hidden but busy, the wait is the busy poll, not zero, and the request stays pending rather
    // than being dropped.
    EXPECT_EQ(frames.waitMs(start + 1s, false, true), FrameScheduler::kBusyPoll.count()) << "no busy loop while hidden";
    EXPECT_TRUE(frames.framePending());
    EXPECT_TRUE(frames.drawNow(start + 2s, true)) << "the change is drawn once the window is back";
}

}  // namespace
}  // namespace quenra::app
