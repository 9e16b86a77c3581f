/*
 * The token bucket behind BandwidthLimiter. refill credits elapsed time at the limit's rate, up to
 * the bucket size, and tryTake and mayPass judge only whether the balance is positive.
 */
#include "patch/bandwidth_limiter.h"

#include <algorithm>

namespace quenra::patch {
namespace {

// For example, 1,000,000 B/s gives 100,000 bytes, while 50,000 B/s gives 5,000, which is raised to
// kMinimumBurst.
double capacityFor(std::uint64_t limit) {
    return std::max(static_cast<double>(limit) / 10.0, static_cast<double>(BandwidthLimiter::kMinimumBurst));
}

}  // namespace

void BandwidthLimiter::setLimit(std::uint64_t bytesPerSecond, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Refilling at the old rate first credits the time up to now. refilledAt_ is reset even when
    // the limit was off, so an off period is never credited.
    refill(now);
    limit_ = bytesPerSecond;
    tokens_ = std::min(tokens_, capacityFor(limit_));
    refilledAt_ = now;
}

std::uint64_t BandwidthLimiter::limit() const {
    std::lock_guard lock(mutex_);
    return limit_;
}

void BandwidthLimiter::refill(Clock::time_point now) {
    if (limit_ == 0 || now <= refilledAt_) return;
    const double elapsed = std::chrono::duration<double>(now - refilledAt_).count();
    tokens_ = std::min(tokens_ + elapsed * static_cast<double>(limit_), capacityFor(limit_));
    refilledAt_ = now;
}

bool BandwidthLimiter::tryTake(std::uint64_t bytes, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (limit_ == 0) return true;
    refill(now);
    // Only the sign is checked, not `bytes`. With 100 tokens, a 16,384-byte piece passes and
    // leaves -16,284, which takes about 0.16 s to repay at 100,000 B/s.
    if (tokens_ <= 0.0) return false;
    tokens_ -= static_cast<double>(bytes);
    return true;
}

bool BandwidthLimiter::mayPass(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    if (limit_ == 0) return true;
    refill(now);
    return tokens_ > 0.0;
}

}  // namespace quenra::patch
