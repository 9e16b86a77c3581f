#include "patch/thread_pool.h"

#include <algorithm>
#include <system_error>

#include <thread>

namespace quenra::patch {

unsigned processorCount() {
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

ThreadPool::ThreadPool(std::size_t requested) {
    const std::size_t count = std::clamp<std::size_t>(requested, 1, kMaxWorkers);
    workers_.reserve(count);
    try {
        for (std::size_t i = 0; i < count; ++i) {
            workers_.emplace_back([this] { workerLoop(); });
        }
    } catch (...) {
        stopAndJoin();
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                                "Unable to start worker thread");
    }
}

ThreadPool::~ThreadPool() { stopAndJoin(); }

void ThreadPool::stopAndJoin() {
    {
        // Set under the mutex so no worker can miss the wake-up between its flag test and its wait.
        std::lock_guard lock(mutex_);
        stopping_.store(true);
    }
    wake_.notify_all();
    for (platform::Thread& worker : workers_) {
        if (worker.joinable()) worker.join();
    }
    workers_.clear();
}

void ThreadPool::push(Task task) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_.load()) {
            throw std::runtime_error("Cannot enqueue a task on a stopped thread pool");
        }
        if (!queue_.enqueue(std::move(task))) {
            throw std::runtime_error("Unable to enqueue worker task");
        }
    }
    wake_.notify_one();
}

void ThreadPool::workerLoop() {
    for (;;) {
        Task task;
        // A busy pool takes its next task without the lock; only an empty queue needs it, for
        // the wait. Tasks are queued under the lock, so a worker that re-checks under it before
        // waiting cannot miss one.
        if (!queue_.try_dequeue(task)) {
            std::unique_lock lock(mutex_);
            // The queue is looked at before the flag, so work queued before shutdown still runs.
            while (!queue_.try_dequeue(task)) {
                if (stopping_.load()) return;
                wake_.wait(lock);
            }
        }
        task();
    }
}

}  // namespace quenra::patch
