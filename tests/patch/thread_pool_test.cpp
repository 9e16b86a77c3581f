/*
 * Exercises the thread pool from outside: its worker count is clamped to 1 through 16, each task's
 * return value or exception comes back through its future, tasks still queued when the pool is
 * destroyed run to completion, enqueuing once destruction has begun throws, and several threads
 * may submit at once. Worker counts are proven rather than only read back, by making tasks block
 * until a given number of them run together, which needs that many threads. Rendezvous supplies
 * that blocking and distinctWorkers counts the thread ids that result.
 */
#include "patch/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace quenra::patch {
namespace {

// Holds each arriving thread until `count` have arrived. Not std::latch: MinGW's libstdc++ 12 builds
// it on a condition variable without a futex and can lose the last wake-up, hanging the test.
class Rendezvous {
public:
    explicit Rendezvous(std::size_t count) : remaining_(count) {}

    void arriveAndWait() {
        std::unique_lock lock(mutex_);
        // The count is decremented under the mutex, so exactly one caller sees it reach zero and
        // wakes the rest; the predicate given to wait makes a wake-up that comes before a thread
        // waits, or a spurious one, harmless.
        if (--remaining_ == 0) {
            allArrived_.notify_all();
            return;
        }
        allArrived_.wait(lock, [this] { return remaining_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable allArrived_;
    std::size_t remaining_;
};

// Counts the distinct threads that run `tasks` tasks, each of which waits until `concurrent`
// tasks are running at once; so the answer is only reached when that many workers exist.
std::size_t distinctWorkers(ThreadPool& pool, std::size_t concurrent, std::size_t tasks) {
    Rendezvous together(concurrent);
    std::mutex mutex;
    std::set<std::thread::id> ids;
    std::vector<std::future<void>> futures;
    for (std::size_t i = 0; i < tasks; ++i) {
        futures.push_back(pool.enqueue([&, i] {
            // Only the first `concurrent` tasks meet here, and each holds a worker until all have
            // arrived, so with fewer workers than `concurrent` this call never returns; later
            // tasks run straight through.
            if (i < concurrent) together.arriveAndWait();
            std::lock_guard lock(mutex);
            ids.insert(std::this_thread::get_id());
        }));
    }
    // Waiting on every future keeps the locals captured by reference alive until all tasks are
    // done, and rethrows here any exception a task threw.
    for (auto& future : futures) future.get();
    return ids.size();
}

TEST(ThreadPoolTest, WorkerCountIsClampedToOneThroughSixteen) {
    ThreadPool none(0);
    EXPECT_EQ(none.workerCount(), 1u);
    // With only one task required at a time nothing blocks, and all 50 tasks must land on a single
    // thread id.
    EXPECT_EQ(distinctWorkers(none, 1, 50), 1u);

    ThreadPool many(64);
    EXPECT_EQ(many.workerCount(), 16u);
    // Sixteen tasks must be running at once, so reaching 16 ids shows sixteen workers exist, and
    // getting exactly 16 shows no task ran on a seventeenth.
    EXPECT_EQ(distinctWorkers(many, 16, 200), 16u);

    ThreadPool some(3);
    EXPECT_EQ(some.workerCount(), 3u);
}

TEST(ThreadPoolTest, FuturesCarryResults) {
    ThreadPool pool(4);
    std::vector<std::future<int>> futures;
    for (int i = 0; i < 100; ++i) futures.push_back(pool.enqueue([i] { return i * i; }));
    // Each future holds its own task's result whichever worker ran it; for example futures[7]
    // yields 49.
    for (int i = 0; i < 100; ++i) EXPECT_EQ(futures[static_cast<std::size_t>(i)].get(), i * i);
}

TEST(ThreadPoolTest, ThrowingTaskRethrowsThroughItsFutureWhileOthersFinish) {
    ThreadPool pool(2);
    std::atomic<int> finished{0};
    std::vector<std::future<bool>> futures;
    for (int i = 0; i < 20; ++i) {
        futures.push_back(pool.enqueue([i, &finished]() -> bool {
            if (i == 5) throw std::runtime_error("boom");
            ++finished;
            return true;
        }));
    }
    for (int i = 0; i < 20; ++i) {
        if (i == 5) {
            // The inner catch checks the message and then rethrows, so EXPECT_THROW still sees the
            // runtime_error type.
            EXPECT_THROW(
                {
                    try {
                        futures[5].get();
                    } catch (const std::runtime_error& error) {
                        EXPECT_STREQ(error.what(), "boom");
                        throw;
                    }
                },
                std::runtime_error);
        } else {
            EXPECT_TRUE(futures[static_cast<std::size_t>(i)].get());
        }
    }
    // 19 of 20 tasks counted: the exception from task 5 stopped neither worker from running the
    // rest.
    EXPECT_EQ(finished.load(), 19);
}

TEST(ThreadPoolTest, TasksQueuedBeforeDestructionStillRun) {
    std::atomic<int> ran{0};
    {
        ThreadPool pool(1);
        Rendezvous release(2);
        // Hold the only worker so the rest are still queued when the destructor begins.
        pool.enqueue([&] { release.arriveAndWait(); });
        for (int i = 0; i < 50; ++i) pool.enqueue([&] { ++ran; });
        // The main thread's arrival frees the worker only after all 50 increments are queued, so
        // leaving the block starts destruction with most of them still waiting; a count of 50
        // afterwards shows the destructor ran them.
        release.arriveAndWait();
    }
    EXPECT_EQ(ran.load(), 50);
}

TEST(ThreadPoolTest, EnqueueAfterShutdownBeganThrows) {
    auto pool = std::make_unique<ThreadPool>(1);
    // std::unique_ptr::reset clears its stored pointer before deleting the pool, so the task keeps
    // its own raw pointer to call enqueue during destruction.
    ThreadPool* raw = pool.get();
    std::string message;
    std::atomic<bool> started{false};
    // A running task keeps submitting until the destructor (started on this thread) refuses it.
    pool->enqueue([&] {
        started = true;
        for (;;) {
            try {
                raw->enqueue([] {});
            } catch (const std::runtime_error& error) {
                message = error.what();
                return;
            }
            // The pause keeps the loop from flooding the queue with empty tasks while it waits for
            // the refusal.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    while (!started) std::this_thread::yield();
    // The task is confirmed running before reset begins destruction, so its loop is already
    // submitting when the pool starts refusing.
    pool.reset();
    EXPECT_EQ(message, "Cannot enqueue a task on a stopped thread pool");
}

TEST(ThreadPoolTest, AnyThreadMayEnqueue) {
    ThreadPool pool(4);
    std::atomic<int> ran{0};
    std::vector<std::thread> producers;
    std::mutex mutex;
    std::vector<std::future<void>> futures;
    for (int p = 0; p < 4; ++p) {
        producers.emplace_back([&] {
            for (int i = 0; i < 250; ++i) {
                auto future = pool.enqueue([&] { ++ran; });
                // The mutex guards the shared vector, since four producers push into it at once.
                std::lock_guard lock(mutex);
                futures.push_back(std::move(future));
            }
        });
    }
    // Producers are joined before the futures are read, so the vector no longer changes; 4
    // producers times 250 tasks gives the expected 1000.
    for (auto& producer : producers) producer.join();
    for (auto& future : futures) future.get();
    EXPECT_EQ(ran.load(), 1000);
}

}  // namespace
}  // namespace quenra::patch
