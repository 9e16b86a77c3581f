// The shared download limit on a simulated clock: what passes over a few seconds, how a piece
// larger than the allowance is paid back, and that a new limit holds at once.
#include "patch/bandwidth_limiter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quenra::patch {
namespace {

using namespace std::chrono_literals;
using Clock = BandwidthLimiter::Clock;

// Offers `piece` bytes every `step` for `duration` from `start` (as two transfers would, both
// offering at each step) and answers how many bytes passed.
std::uint64_t offer(BandwidthLimiter& limiter, Clock::time_point start, std::chrono::microseconds duration,
                    std::chrono::microseconds step, std::uint64_t piece, int transfers = 2) {
    std::uint64_t passed = 0;
    for (auto at = start; at < start + duration; at += step) {
        for (int transfer = 0; transfer < transfers; ++transfer) {
            if (limiter.tryTake(piece, at)) passed += piece;
        }
    }
    return passed;
}

struct LimitCase {
    std::uint64_t limit;
    std::uint64_t piece;
    std::chrono::microseconds step;
};

TEST(BandwidthLimiterTest, TotalOverFiveSecondsIsTheLimitWithinOneBucket) {
    const std::vector<LimitCase> cases = {
        {1'000'000, 16'384, 1000us},     // TLS records, offered far faster than allowed
        {50'000'000, 16'384, 100us},     // the highest step
        {2'000'000, 524'288, 5000us},    // libcurl's largest pieces: each one is paid back
        {100'000, 16'384, 1000us},       // below one record per bucket: the minimum burst
    };
    for (const LimitCase& limitCase : cases) {
        BandwidthLimiter limiter;
        const Clock::time_point start{};
        limiter.setLimit(limitCase.limit, start);
        const std::uint64_t passed = offer(limiter, start, 5s, limitCase.step, limitCase.piece);
        const double expected = 5.0 * static_cast<double>(limitCase.limit);
        // At most one bucket and one piece more than the rate allows, and never much less.
        const double slack =
            std::max(static_cast<double>(limitCase.limit) / 10.0, 16'384.0) + 2.0 * static_cast<double>(limitCase.piece);
        EXPECT_LE(static_cast<double>(passed), expected + slack) << limitCase.limit << " / " << limitCase.piece;
        EXPECT_GE(static_cast<double>(passed), expected - slack) << limitCase.limit << " / " << limitCase.piece;
    }
}

TEST(BandwidthLimiterTest, OffLetsEverythingPass) {
    BandwidthLimiter limiter;
    EXPECT_EQ(limiter.limit(), 0u);
    EXPECT_TRUE(limiter.tryTake(1'000'000'000, Clock::time_point{}));
    limiter.setLimit(1'000'000, Clock::time_point{});
    limiter.setLimit(0, Clock::time_point{});
    EXPECT_TRUE(limiter.tryTake(1'000'000'000, Clock::time_point{}));
    EXPECT_TRUE(limiter.mayPass(Clock::time_point{}));
}

TEST(BandwidthLimiterTest, IdleTimeDoesNotBecomeABurst) {
    BandwidthLimiter limiter;
    const Clock::time_point start{};
    limiter.setLimit(1'000'000, start);
    // A minute without traffic saves up a tenth of a second's worth, no more.
    const std::uint64_t passed = offer(limiter, start + 60s, 1ms, 1us, 16'384, 1);
    EXPECT_LE(passed, 100'000u + 16'384u);
}

TEST(BandwidthLimiterTest, LoweringTheLimitHoldsAtOnce) {
    BandwidthLimiter limiter;
    const Clock::time_point start{};
    limiter.setLimit(50'000'000, start);
    offer(limiter, start, 1s, 100us, 16'384);
    // Saved-up allowance of the higher limit does not carry over.
    limiter.setLimit(1'000'000, start + 1s);
    const std::uint64_t passed = offer(limiter, start + 1s, 2s, 1000us, 16'384);
    EXPECT_LE(passed, 2'000'000u + 100'000u + 2 * 16'384u);
    EXPECT_GE(passed, 2'000'000u - 100'000u - 2 * 16'384u);
}

TEST(BandwidthLimiterTest, APieceLargerThanTheAllowanceIsPaidBackByWaiting) {
    BandwidthLimiter limiter;
    const Clock::time_point start{};
    limiter.setLimit(1'000'000, start);
    ASSERT_TRUE(limiter.tryTake(1, start + 1ms));
    ASSERT_TRUE(limiter.tryTake(0, start + 2ms)) << "some allowance is left";
    // Takes the allowance below zero by about half a second's worth.
    ASSERT_TRUE(limiter.tryTake(500'000, start + 3ms));
    EXPECT_FALSE(limiter.mayPass(start + 400ms));
    EXPECT_TRUE(limiter.mayPass(start + 520ms));
}

}  // namespace
}  // namespace quenra::patch
