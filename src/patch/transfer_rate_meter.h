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
    // How far back the average reaches.
    static constexpr std::chrono::milliseconds kWindow{5000};
    // Below this much history the figure would mostly show how the first bytes happened to arrive.
    static constexpr std::chrono::milliseconds kMinimumSpan{1000};
    // Samples closer together than this add nothing to the average; callers may record every frame.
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
    std::deque<Sample> samples_;
};

}  // namespace quenra::patch
