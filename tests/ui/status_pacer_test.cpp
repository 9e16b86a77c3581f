// How often a running download reaches the status card: what a person can see, no more, and a
// change of state at once.
#include "ui/status_pacer.h"

#include <gtest/gtest.h>

#include <functional>

namespace quenra::ui {
namespace {

using namespace std::chrono_literals;
using Clock = StatusPacer::Clock;

// Builds a running download whose byte count moves with the percent against a fixed 1000-byte
// total, so 12.0 gives 120 bytes done. The file counts stay 3 of 10, so only progress changes
// between calls.
patch::ProgressSnapshot downloading(float percent) {
    patch::ProgressSnapshot snapshot;
    snapshot.idle = false;
    snapshot.totalFiles = 10;
    snapshot.completedFiles = 3;
    snapshot.bytesTotal = 1000;
    snapshot.bytesDone = static_cast<std::uint64_t>(percent * 10);
    snapshot.percent = percent;
    return snapshot;
}

TEST(StatusPacerTest, ProgressIsShownAboutTenTimesASecondAndTheTextFourTimes) {
    StatusPacer pacer;
    const Clock::time_point start{};
    EXPECT_TRUE(pacer.take(downloading(10.0f), start).state) << "the first snapshot shows everything";

    // The repeat at 500 ms draws nothing. As the next lines expect, it also does not count as a
    // shown frame: the 50 ms call is still judged from the frame at 0.
    const StatusParts same = pacer.take(downloading(10.0f), start + 500ms);
    EXPECT_FALSE(same.any()) << "nothing changed, nothing to draw";

    const StatusParts early = pacer.take(downloading(11.0f), start + 50ms);
    EXPECT_FALSE(early.any());
    // At 100 ms the bar's pace has passed but the text's has not, so only the bar is reported. At
    // 250 ms both are due.
    const StatusParts bar = pacer.take(downloading(12.0f), start + 100ms);
    EXPECT_TRUE(bar.bar);
    EXPECT_FALSE(bar.text);
    EXPECT_FALSE(bar.state);
    const StatusParts both = pacer.take(downloading(13.0f), start + 250ms);
    EXPECT_TRUE(both.bar);
    EXPECT_TRUE(both.text);

    int barShows = 0;
    int textShows = 0;
    // The percent rises every 5 ms for one second. With the bar last shown at 250, bar steps land
    // at 350, 450 and so on to 1250, ten in all. The text is due again from 500, waits for the
    // next bar step, and shows at 550, 850 and 1150.
    for (int ms = 260; ms < 1260; ms += 5) {
        const StatusParts parts =
            pacer.take(downloading(13.0f + static_cast<float>(ms) / 100.0f), start + std::chrono::milliseconds(ms));
        barShows += parts.bar ? 1 : 0;
        textShows += parts.text ? 1 : 0;
        EXPECT_FALSE(parts.state);
        EXPECT_TRUE(!parts.text || parts.bar) << "while the bar moves, the text comes with a bar step, at " << ms;
    }
    EXPECT_EQ(barShows, 10) << "one second of steady progress";
    EXPECT_EQ(textShows, 3) << "every third bar step: at most four a second, no frame of its own";
}

TEST(StatusPacerTest, TheTextFollowsAtItsOwnPaceWhenTheBarStandsStill) {
    StatusPacer pacer;
    const Clock::time_point start{};
    pacer.take(downloading(50.0f), start);
    int textShows = 0;
    // The bar stays at 50% and only the speed changes, so the text shows on its own pace at 250,
    // 500, 750 and 1000 ms.
    for (int ms = 5; ms <= 1000; ms += 5) {
        patch::ProgressSnapshot snapshot = downloading(50.0f);
        snapshot.bytesPerSecond = static_cast<double>(ms);  // only the speed changes
        const StatusParts parts = pacer.take(snapshot, start + std::chrono::milliseconds(ms));
        EXPECT_FALSE(parts.bar);
        textShows += parts.text ? 1 : 0;
    }
    EXPECT_EQ(textShows, 4);
}

TEST(StatusPacerTest, AChangeOfStateIsShownAtOnce) {
    struct Case {
        const char* name;
        std::function<void(patch::ProgressSnapshot&)> change;
    };
    const Case cases[] = {
        {"back to checking", [](auto& s) { s.idle = true; }},
        {"complete",
         [](auto& s) {
             s.completedFiles = s.totalFiles;
             s.percent = 100.0f;
         }},
        {"failed", [](auto& s) { s.hasFailures = true; }},
        {"a new error text",
         [](auto& s) {
             s.hasFailures = true;
             s.lastError = "disk full";
         }},
        {"a program holds a file",
         [](auto& s) {
             s.hasFailures = true;
             s.blockingProcesses = {"kolmar"};
         }},
        {"another plan", [](auto& s) { s.totalFiles = 11; }},
    };
    // Each case gets a fresh pacer, so the frame one millisecond earlier is still recent and only
    // the change of state can let the second snapshot through.
    for (const Case& c : cases) {
        StatusPacer pacer;
        const Clock::time_point start{};
        pacer.take(downloading(40.0f), start);
        patch::ProgressSnapshot changed = downloading(40.0f);
        c.change(changed);
        const StatusParts parts = pacer.take(changed, start + 1ms);
        EXPECT_TRUE(parts.state && parts.bar && parts.text) << c.name;
    }
}

}  // namespace
}  // namespace quenra::ui
