#pragma once

#include <chrono>

// Decides when the main loop draws a frame and how long it may sleep waiting for window events.
// A frame is drawn only when one was asked for (an event arrived or the page changed), the window
// can be seen, and the previous frame is at least kMinFrameInterval old; otherwise the loop sleeps
// in the event wait, so an unchanged page costs next to nothing. UI thread only.
namespace quenra::app {

class FrameScheduler {
public:
    using Clock = std::chrono::steady_clock;
    // At most about 60 frames a second, as the fixed pacing of a frame per pass used to give.
    static constexpr std::chrono::milliseconds kMinFrameInterval{16};
    // How often the loop looks at the engine without events: while it works (progress is shown
    // about ten times a second) and when nothing moves (news, pictures, a second start's request).
    static constexpr std::chrono::milliseconds kBusyPoll{50};
    static constexpr std::chrono::milliseconds kIdlePoll{250};

    // Something on screen should change: an event arrived or the page changed.
    void requestFrame() { pending_ = true; }
    bool framePending() const { return pending_; }

    // Whether to draw now. A hidden or minimised window draws nothing; the request waits until it
    // can be seen again.
    bool drawNow(Clock::time_point now, bool visible) const;
    void frameDrawn(Clock::time_point now);

    // Milliseconds the loop may wait for events before it must look again.
    int waitMs(Clock::time_point now, bool visible, bool busy) const;

private:
    bool pending_ = true;
    bool drewBefore_ = false;
    Clock::time_point lastFrame_{};
};

}  // namespace quenra::app
