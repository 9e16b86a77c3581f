#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/instance_channel.h"
#include "platform/instance_lock.h"

// One patcher per user session: the first instance owns the lock for its whole life; a second one
// either finds the first one's window (and brings it forward) or waits for it to finish closing.
namespace quenra::app {

struct InstanceWaitLimits {
    int rounds = 300;
    std::chrono::milliseconds roundWait{100};
    // A copy started by the update helper: the patcher it replaces may still show its window while
    // it closes, so this one waits for the lock instead of raising that window and ending.
    bool successor = false;
};

class InstanceGuard {
public:
    // Decides isFirst at once (waiting up to the limits while another instance closes).
    explicit InstanceGuard(const std::filesystem::path& lockFile, InstanceWaitLimits limits = {});
    ~InstanceGuard();
    InstanceGuard(const InstanceGuard&) = delete;
    InstanceGuard& operator=(const InstanceGuard&) = delete;

    bool isFirst() const { return isFirst_; }
    bool owned() const { return lock_ && lock_->owned(); }

    // The first instance's answering side; present while this instance owns the lock.
    platform::InstanceChannelServer* channel() { return channel_.get(); }

private:
    std::unique_ptr<platform::InstanceLock> lock_;
    std::unique_ptr<platform::InstanceChannelServer> channel_;
    bool isFirst_ = false;
};

// Asks the running instance to restore and raise its window; answers whether it had a visible one.
bool bringExistingWindowForward(const std::filesystem::path& lockFile);

}  // namespace quenra::app
