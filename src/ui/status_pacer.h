#pragma once

#include <chrono>
#include <optional>

#include "patch/progress_snapshot.h"

// Limits how often the status card follows a running download to what a person can see: the bar
// and its percentage about ten times a second, the status line at most four times a second, in a
// frame the bar draws anyway while the bar moves (each frame redraws the window). A change of state
// (checking, downloading, complete, failed, a new error or blocking program) shows at once.
// UI thread only.
namespace quenra::ui {

// Which parts of the status card a snapshot refreshes.
struct StatusParts {
    bool bar = true;    // the progress bar and its percentage
    bool text = true;   // the status line
    bool state = true;  // the card's colour state and the play button
    bool any() const { return bar || text || state; }
};

class StatusPacer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kBarInterval{100};
    static constexpr std::chrono::milliseconds kTextInterval{250};

    // The parts of the card that `snapshot` should refresh at `now`; none when nothing visible
    // changed or the last refresh is too recent. The answer counts as shown.
    StatusParts take(const patch::ProgressSnapshot& snapshot, Clock::time_point now);

private:
    std::optional<patch::ProgressSnapshot> shown_;  // the last snapshot whose state was shown
    float barPercent_ = 0.0f;
    Clock::time_point barShownAt_{};
    Clock::time_point textShownAt_{};
};

}  // namespace quenra::ui
