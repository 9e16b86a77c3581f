/*
 * Decides, for each progress snapshot, which parts of the status card to refresh. shown_ keeps the
 * last snapshot shown. Any change in a state field refreshes everything at once and restarts both
 * timers. Otherwise the bar follows the percentage at most every 100 ms. The text follows at most
 * every 250 ms, and only once the bar has caught up.
 */
#include "ui/status_pacer.h"

namespace quenra::ui {
namespace {

// Fields whose change alters the card's state or wording kind rather than its numbers.
bool sameState(const patch::ProgressSnapshot& a, const patch::ProgressSnapshot& b) {
    return a.idle == b.idle && a.paused == b.paused && a.hasFailures == b.hasFailures && a.complete() == b.complete() &&
           a.upToDate == b.upToDate && a.totalFiles == b.totalFiles && a.lastError == b.lastError &&
           a.diskSpaceMoreNeeded == b.diskSpaceMoreNeeded && a.diskSpaceWhere == b.diskSpaceWhere &&
           a.blockingProcesses == b.blockingProcesses;
}

// The numbers the status line shows; a difference here can only refresh the text.
bool sameText(const patch::ProgressSnapshot& a, const patch::ProgressSnapshot& b) {
    return a.completedFiles == b.completedFiles && a.bytesDone == b.bytesDone && a.bytesTotal == b.bytesTotal &&
           a.percent == b.percent && a.bytesPerSecond == b.bytesPerSecond;
}

}  // namespace

StatusParts StatusPacer::take(const patch::ProgressSnapshot& snapshot, Clock::time_point now) {
    if (!shown_ || !sameState(*shown_, snapshot)) {
        shown_ = snapshot;
        barPercent_ = snapshot.percent;
        barShownAt_ = now;
        textShownAt_ = now;
        // Default StatusParts has every part set, so a first snapshot or a state change redraws
        // the whole card.
        return StatusParts{};
    }
    StatusParts parts{false, false, false};
    // For example, with the bar shown at 10% at t=0, a snapshot at 12% at 60 ms waits, and one at
    // 110 ms moves the bar.
    if (snapshot.percent != barPercent_ && now - barShownAt_ >= kBarInterval) {
        parts.bar = true;
        barPercent_ = snapshot.percent;
        barShownAt_ = now;
    }
    // A due text waits for the bar's next step when the bar moves, so both share one frame.
    const bool barWaits = snapshot.percent != barPercent_;
    if (!sameText(*shown_, snapshot) && now - textShownAt_ >= kTextInterval && !barWaits) {
        parts.text = true;
        textShownAt_ = now;
        // shown_ moves only with the text, so sameText compares against the numbers last shown.
        shown_ = snapshot;
    }
    return parts;
}

}  // namespace quenra::ui
