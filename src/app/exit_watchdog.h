#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread.h"

// Closing the window ends the patcher within two seconds, whatever the network does: once the
// player has closed it, the orderly shutdown (transfers cancelled, threads joined) gets a bounded
// time, after which the process ends where it stands. Every file the patcher writes becomes whole
// through an atomic rename, so ending early costs only the transfers in flight.
namespace quenra::app {

class ExitWatchdog {
public:
    static constexpr std::chrono::milliseconds kShutdownLimit{1500};

    // Starts counting; the process ends with `exitCode` unless disarmed (destroyed) within `limit`.
    explicit ExitWatchdog(int exitCode = 0, std::chrono::milliseconds limit = kShutdownLimit);
    ~ExitWatchdog();
    ExitWatchdog(const ExitWatchdog&) = delete;
    ExitWatchdog& operator=(const ExitWatchdog&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool disarmed_ = false;
    platform::Thread thread_;
};

}  // namespace quenra::app
