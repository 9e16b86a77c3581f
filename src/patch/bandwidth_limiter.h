#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

// The player's download limit, shared by every transfer of the download manager so that the limit
// holds for their sum: a token bucket that fills at the limit's rate and holds at most a tenth of a
// second's worth (never less than one TLS record), so an idle moment never becomes a burst. A
// transfer takes its bytes as they arrive; once the bucket is empty it waits until it refills.
// Any thread.
namespace quenra::patch {

class BandwidthLimiter {
public:
    using Clock = std::chrono::steady_clock;
    // Bytes the bucket holds at least: what one TLS record delivers in one piece.
    static constexpr std::uint64_t kMinimumBurst = 16'384;

    // 0 turns the limit off. A new limit applies from now on: saved-up allowance is cut to the new
    // bucket, so lowering the limit takes effect at once.
    void setLimit(std::uint64_t bytesPerSecond, Clock::time_point now = Clock::now());
    // Bytes per second; 0 when off.
    std::uint64_t limit() const;

    // Lets `bytes` pass when the bucket is not empty (it may go below zero by this piece, which
    // the following wait pays back); false when the caller must wait. Always true when off.
    bool tryTake(std::uint64_t bytes, Clock::time_point now = Clock::now());

    // Whether a tryTake at `now` would pass.
    bool mayPass(Clock::time_point now = Clock::now());

private:
    void refill(Clock::time_point now);

    mutable std::mutex mutex_;
    std::uint64_t limit_ = 0;
    double tokens_ = 0.0;  // bytes allowed now; negative after a piece larger than the allowance
    Clock::time_point refilledAt_{};
};

}  // namespace quenra::patch
