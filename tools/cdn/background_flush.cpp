/*
 * A worker thread started in the constructor sleeps on wake_. It wakes when written() has counted
 * at least everyBytes_ unflushed bytes, or when the destructor sets stopping_. It then resets the
 * count and flushes the folder's file system with the mutex released, so written() is never
 * blocked by a flush.
 */
#include "background_flush.h"

#include "platform/files.h"

namespace quenra::cdn {

BackgroundFlush::BackgroundFlush(std::filesystem::path folder, std::uint64_t everyBytes)
    : folder_(std::move(folder)), everyBytes_(everyBytes), thread_([this] { run(); }) {}

BackgroundFlush::~BackgroundFlush() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void BackgroundFlush::written(std::uint64_t bytes) {
    bool due = false;
    {
        std::lock_guard lock(mutex_);
        unflushed_ += bytes;
        due = unflushed_ >= everyBytes_;
    }
    if (due) wake_.notify_one();
}

void BackgroundFlush::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || unflushed_ >= everyBytes_; });
        // stopping_ is checked first, so bytes still pending at destruction are not flushed here.
        if (stopping_) return;
        unflushed_ = 0;
        lock.unlock();
        // A failure here is the final flush's to report: it runs whatever happens.
        platform::flushFileSystemOf(folder_);
        lock.lock();
    }
}

}  // namespace quenra::cdn
