/*
 * frameDrawn clears the pending request and stamps the frame time; drawNow and waitMs only read
 * that state to pace frames and sleeps.
 */
#include "app/frame_scheduler.h"

#include <algorithm>

namespace quenra::app {

bool FrameScheduler::drawNow(Clock::time_point now, bool visible) const {
    return pending_ && visible && (!drewBefore_ || now - lastFrame_ >= kMinFrameInterval);
}

void FrameScheduler::frameDrawn(Clock::time_point now) {
    pending_ = false;
    drewBefore_ = true;
    lastFrame_ = now;
}

int FrameScheduler::waitMs(Clock::time_point now, bool visible, bool busy) const {
    const auto poll = busy ? kBusyPoll : kIdlePoll;
    if (!pending_ || !visible) return static_cast<int>(poll.count());
    if (!drewBefore_) return 0;
    const auto untilNext = std::chrono::duration_cast<std::chrono::milliseconds>(lastFrame_ + kMinFrameInterval - now);
    // E.g. busy, last frame 10 ms ago: 16 - 10 = 6 ms wait; an overdue frame gives a negative
    // wait, clamped to 0.
    return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(untilNext.count(), 0, poll.count()));
}

}  // namespace quenra::app
