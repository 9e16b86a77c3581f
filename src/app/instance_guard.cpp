/*
 * Decides at construction whether this process is the first instance by taking the lock, retrying
 * in rounds while another one closes; only the first serves the instance channel, which the
 * destructor stops before releasing the lock.
 */
#include "app/instance_guard.h"

#include <chrono>

namespace quenra::app {

InstanceGuard::InstanceGuard(const std::filesystem::path& lockFile, InstanceWaitLimits limits)
    : lock_(std::make_unique<platform::InstanceLock>(lockFile)) {
    using Result = platform::InstanceLock::Result;
    Result result = lock_->acquire(std::chrono::milliseconds(0));
    if (result == Result::Failed) {
        // Without a usable lock the patcher still runs, just unprotected.
        isFirst_ = true;
        lock_.reset();
        return;
    }
    if (result == Result::Busy) {
        const auto socketFile = platform::instanceChannelFile(lockFile);
        // Default limits allow 300 waits of 100 ms, about 30 seconds, before giving up.
        for (int round = 0; round < limits.rounds; ++round) {
            // A normal start stops waiting once the running instance shows a window, so the caller
            // can raise it.
            if (!limits.successor && platform::existingWindowIsVisible(socketFile)) break;
            result = lock_->acquire(limits.roundWait);
            if (result != Result::Busy) break;
        }
    }
    isFirst_ = result == Result::Acquired;
    if (isFirst_) {
        channel_ = std::make_unique<platform::InstanceChannelServer>();
        // If the channel fails to start, the lock stays held without it.
        if (!channel_->start(platform::instanceChannelFile(lockFile))) channel_.reset();
    }
}

InstanceGuard::~InstanceGuard() {
    channel_.reset();
    if (lock_) lock_->release();
}

bool bringExistingWindowForward(const std::filesystem::path& lockFile) {
    return platform::requestRaiseOfExistingWindow(platform::instanceChannelFile(lockFile));
}

}  // namespace quenra::app
