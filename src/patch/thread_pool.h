#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <type_traits>
#include <vector>

#include <concurrentqueue/concurrentqueue.h>

#include "platform/thread.h"

// A short-lived pool of worker threads for one parallel operation: create it sized for the job,
// submit the work, wait on every future, destroy it. Not a process-wide service.
namespace quenra::patch {

// Logical processors reported for this machine; never 0.
unsigned processorCount();

class ThreadPool {
public:
    static constexpr std::size_t kMaxWorkers = 16;

    // Owns one heap callable; running it runs the submitted work and fills its future.
    class Task {
    public:
        Task() = default;
        explicit Task(std::unique_ptr<std::function<void()>> work) : work_(std::move(work)) {}
        void operator()() const { (*work_)(); }

    private:
        std::unique_ptr<std::function<void()>> work_;
    };

    // Starts max(1, min(requested, 16)) workers. If a worker cannot be started, the ones already
    // running are stopped and joined and std::system_error (resource unavailable) is thrown.
    explicit ThreadPool(std::size_t requested);

    // Runs every task still queued, then joins the workers in creation order.
    ~ThreadPool();

    ThreadPool(const ThreadPool&) = delete;
    ThreadPool& operator=(const ThreadPool&) = delete;

    // Callable from any thread. The future carries the result or the exception the callable threw.
    // Throws std::runtime_error once shutdown has begun or when the queue cannot take the task.
    template <typename Callable>
    auto enqueue(Callable&& callable) -> std::future<std::invoke_result_t<std::decay_t<Callable>>> {
        using Result = std::invoke_result_t<std::decay_t<Callable>>;
        auto packaged =
            std::make_shared<std::packaged_task<Result()>>(std::forward<Callable>(callable));
        std::future<Result> future = packaged->get_future();
        push(Task(std::make_unique<std::function<void()>>([packaged] { (*packaged)(); })));
        return future;
    }

    std::size_t workerCount() const { return workers_.size(); }

private:
    void push(Task task);
    void workerLoop();
    void stopAndJoin();

    moodycamel::ConcurrentQueue<Task> queue_;
    std::vector<platform::Thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<bool> stopping_{false};
};

}  // namespace quenra::patch
