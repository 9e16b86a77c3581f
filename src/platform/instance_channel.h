#pragma once

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/thread.h"

// How a second patcher reaches the first: the first instance answers on a local channel named after
// the instance lock whether its window is visible and, when asked, flags a request to restore and
// raise it, which the UI thread picks up on its next frame.
namespace quenra::platform {

class InstanceChannelServer {
public:
    InstanceChannelServer() = default;
    ~InstanceChannelServer();
    InstanceChannelServer(const InstanceChannelServer&) = delete;
    InstanceChannelServer& operator=(const InstanceChannelServer&) = delete;

    // Starts answering on the channel that `socketFile` names (on Linux a socket without a file,
    // whatever the length of the path). Answers false when it cannot listen; the patcher then simply
    // cannot be brought forward by a second start.
    bool start(const std::filesystem::path& socketFile);
    void stop();

    // Set by the UI thread whenever the window is shown or hidden.
    void setWindowVisible(bool visible) { windowVisible_.store(visible); }
    // Answers true once per raise request; called by the UI thread each frame.
    bool takeRaiseRequest() { return raiseRequested_.exchange(false); }

    // The answering side's view of the same two flags (any thread).
    bool windowVisible() const { return windowVisible_.load(); }
    void requestRaise() { raiseRequested_.store(true); }

private:
    void serve();

    std::filesystem::path socketFile_;
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    void* channelWindow_ = nullptr;  // Windows: the message-only window that answers
    Thread thread_;
    std::atomic<bool> windowVisible_{false};
    std::atomic<bool> raiseRequested_{false};
};

// The channel's address beside a lock file (it names the channel; no file is made there).
std::filesystem::path instanceChannelFile(const std::filesystem::path& lockFile);

// Asks the instance listening on `socketFile` to raise its window. Answers true only when that
// instance has a visible window (which it will restore and raise); false when nobody answers or
// its window is hidden.
bool requestRaiseOfExistingWindow(const std::filesystem::path& socketFile);

// Asks without raising: answers true when the instance has a visible window.
bool existingWindowIsVisible(const std::filesystem::path& socketFile);

}  // namespace quenra::platform
