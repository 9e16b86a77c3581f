#pragma once

#include <chrono>
#include <cstdint>
#include <deque>

// The download speed that players see: the bytes fetched over the last few seconds divided by
// the time they took, so that one slow or fast moment does not make the figure jump. Not thread
// safe; the download manager guards its meter with its own lock.
namespace quenra::patch {

class TransferRateMeter {
public:
    using Clock = std::chrono::steady_clock;
    // How far back the average reaches: the oldest sample kept is at most one spacing and one
    // reading older than this, so with readings up to 50 ms apart a change of rate shows fully
    // within five seconds.
    static constexpr std::chrono::milliseconds kWindow{4800};
    // Below this much history the figure would mostly show how the first bytes happened to arrive.
    static constexpr std::chrono::milliseconds kMinimumSpan{1000};
    // The history keeps samples at least this far apart (a ring of about 50 over the window); a
    // reading in between only moves the newest figure, so callers may record every frame.
    static constexpr std::chrono::milliseconds kSampleSpacing{100};

    // Notes that `bytesFetched` bytes (a running total) had arrived at `now`. A total below the
    // last one (a new plan, a partial file thrown away) starts the history over.
    void record(Clock::time_point now, std::uint64_t bytesFetched);

    // Forgets every sample: the next figure is measured afresh (after a pause, for one).
    void reset();

    // Bytes per second over the window ending at the last sample; 0 while less than kMinimumSpan
    // of history exists.
    double bytesPerSecond() const;

private:
    struct Sample {
        Clock::time_point at;
        std::uint64_t bytes;
    };
    // Spaced samples, oldest first; the first lies at or before the window's start once the history
    // is longer than the window.
    std::deque<Sample> samples_;
    // The newest reading, whether or not it became a sample.
    Sample latest_{};
};

}  // namespace quenra::patch
