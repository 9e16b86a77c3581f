#include "patch/transfer_rate_meter.h"

namespace quenra::patch {

void TransferRateMeter::record(Clock::time_point now, std::uint64_t bytesFetched) {
    if (!samples_.empty() && (bytesFetched < samples_.back().bytes || now < samples_.back().at)) samples_.clear();
    if (!samples_.empty() && now - samples_.back().at < kSampleSpacing) {
        // Too close to keep apart: the newest figure replaces the newest sample, unless that one
        // is the only base the average has.
        if (samples_.size() > 1) {
            samples_.back() = Sample{now, bytesFetched};
            return;
        }
    }
    samples_.push_back(Sample{now, bytesFetched});
    // Keep one sample at or beyond the window's start, so the average always spans the window.
    while (samples_.size() > 2 && now - samples_[1].at >= kWindow) samples_.pop_front();
}

void TransferRateMeter::reset() { samples_.clear(); }

double TransferRateMeter::bytesPerSecond() const {
    if (samples_.size() < 2) return 0.0;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    const auto span = last.at - first.at;
    if (span < kMinimumSpan) return 0.0;
    return static_cast<double>(last.bytes - first.bytes) / std::chrono::duration<double>(span).count();
}

}  // namespace quenra::patch
