/*
 * Keeps a short history of spaced samples of a running byte total and reports the rate between the
 * oldest kept sample and the newest reading.
 */
#include "patch/transfer_rate_meter.h"

namespace quenra::patch {

void TransferRateMeter::record(Clock::time_point now, std::uint64_t bytesFetched) {
    // A total below the last reading, or a time before it, means the history no longer describes
    // this transfer, so it restarts from this reading.
    if (!samples_.empty() && (bytesFetched < latest_.bytes || now < latest_.at)) samples_.clear();
    latest_ = Sample{now, bytesFetched};
    if (samples_.empty() || now - samples_.back().at >= kSampleSpacing) samples_.push_back(latest_);
    // The oldest sample that still reaches back to the window's start stays; older ones go.
    while (samples_.size() > 1 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

void TransferRateMeter::reset() { samples_.clear(); }

double TransferRateMeter::bytesPerSecond() const {
    if (samples_.empty()) return 0.0;
    const Sample& first = samples_.front();
    const auto span = latest_.at - first.at;
    if (span < kMinimumSpan) return 0.0;
    return static_cast<double>(latest_.bytes - first.bytes) / std::chrono::duration<double>(span).count();
}

}  // namespace quenra::patch
