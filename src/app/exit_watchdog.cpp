/*
 * The constructor starts a thread that waits up to the limit; the destructor disarms and wakes it,
 * otherwise the thread logs and ends the process with _Exit, skipping destructors.
 */
#include "app/exit_watchdog.h"

#include <cstdlib>

#include "diag/log.h"

namespace quenra::app {

ExitWatchdog::ExitWatchdog(int exitCode, std::chrono::milliseconds limit)
    : thread_([this, exitCode, limit] {
          std::unique_lock lock(mutex_);
          // The predicate covers spurious wakeups and a disarm that lands before the wait begins.
          if (wake_.wait_for(lock, limit, [this] { return disarmed_; })) return;
          diag::logWarn("Shutdown took longer than {} ms (a network transfer did not end); exiting with code {}",
                        limit.count(), exitCode);
          diag::logInfo("Patcher exiting with code {}", exitCode);
          std::_Exit(exitCode);
      }) {}

ExitWatchdog::~ExitWatchdog() {
    {
        std::lock_guard lock(mutex_);
        disarmed_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

}  // namespace quenra::app
