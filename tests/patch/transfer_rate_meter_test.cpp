// The speed players see: an average over the last seconds that neither jumps with one burst nor
// keeps a stale figure once the history starts over.
#include "patch/transfer_rate_meter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenra::patch {
namespace {

using namespace std::chrono_literals;
using Clock = TransferRateMeter::Clock;

struct Sample {
    std::chrono::milliseconds at;
    std::uint64_t bytes;
};

struct RateCase {
    const char* name;
    std::vector<Sample> samples;
    double expected;  // bytes per second
};

TEST(TransferRateMeterTest, AveragesOverTheWindow) {
    const std::vector<RateCase> cases = {
        {"no samples", {}, 0.0},
        {"one sample", {{0ms, 500}}, 0.0},
        {"less than a second of history", {{0ms, 0}, {500ms, 1'000'000}}, 0.0},
        {"steady 1 MB/s", {{0ms, 0}, {1000ms, 1'000'000}, {2000ms, 2'000'000}}, 1'000'000.0},
        // A burst inside the window is spread over it instead of showing as the speed.
        {"burst then stall", {{0ms, 0}, {1000ms, 4'000'000}, {2000ms, 4'000'000}, {4000ms, 4'000'000}}, 1'000'000.0},
        // Only the last five seconds count: the fast start has left the window.
        {"old fast start forgotten",
         {{0ms, 0}, {1000ms, 50'000'000}, {6000ms, 50'000'000}, {7000ms, 51'000'000}, {11000ms, 55'000'000}},
         1'000'000.0},
        // Samples 1 ms apart are folded together, so a caller recording every frame costs nothing.
        {"dense samples", {{0ms, 0}, {1ms, 10}, {2ms, 20}, {1000ms, 2'000'000}, {1001ms, 2'002'000}}, 2'000'000.0},
        // A total that goes down (a partial file thrown away, a new plan) starts the history over.
        {"total went down", {{0ms, 0}, {2000ms, 9'000'000}, {3000ms, 100}, {3500ms, 600}}, 0.0},
        {"total went down then steady", {{0ms, 0}, {2000ms, 9'000'000}, {3000ms, 0}, {5000ms, 4'000'000}},
         2'000'000.0},
    };
    for (const RateCase& rateCase : cases) {
        TransferRateMeter meter;
        for (const Sample& sample : rateCase.samples) meter.record(Clock::time_point{} + sample.at, sample.bytes);
        EXPECT_NEAR(meter.bytesPerSecond(), rateCase.expected, rateCase.expected * 0.001 + 1e-9) << rateCase.name;
    }
}

// A player's line as the main loop sees it: readings every 10 to 50 ms through steps of the real
// rate, up and down. Five seconds after each step the figure is the new rate.
TEST(TransferRateMeterTest, DenseReadingsFollowRateStepsWithinTheWindow) {
    struct Step {
        double bytesPerSecond;
        std::chrono::milliseconds lasting;
    };
    for (const std::chrono::milliseconds every : {10ms, 33ms, 50ms}) {
        SCOPED_TRACE(every.count());
        const std::vector<Step> steps = {{32'000'000, 20s}, {1'000'000, 25s}, {5'000'000, 35s}, {200'000, 12s}};
        TransferRateMeter meter;
        std::chrono::milliseconds now{0};
        double bytes = 0;
        for (const Step& step : steps) {
            const std::chrono::milliseconds stepEnd = now + step.lasting;
            while (now < stepEnd) {
                now += every;
                bytes += step.bytesPerSecond * std::chrono::duration<double>(every).count();
                meter.record(Clock::time_point{} + now, static_cast<std::uint64_t>(bytes));
                const std::chrono::milliseconds intoStep = step.lasting - (stepEnd - now);
                if (intoStep >= 5s) {
                    ASSERT_NEAR(meter.bytesPerSecond(), step.bytesPerSecond, step.bytesPerSecond * 0.01)
                        << intoStep.count() << " ms into the step to " << step.bytesPerSecond;
                }
            }
        }
    }
}

TEST(TransferRateMeterTest, ResetForgetsTheHistory) {
    TransferRateMeter meter;
    meter.record(Clock::time_point{}, 0);
    meter.record(Clock::time_point{} + 2s, 2'000'000);
    ASSERT_GT(meter.bytesPerSecond(), 0.0);
    meter.reset();
    EXPECT_EQ(meter.bytesPerSecond(), 0.0);
    meter.record(Clock::time_point{} + 3s, 2'000'000);
    EXPECT_EQ(meter.bytesPerSecond(), 0.0) << "a single sample after a reset is no speed";
}

}  // namespace
}  // namespace quenra::patch
