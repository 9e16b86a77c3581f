#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <thread>

namespace quenra::cdn {

// Flushes the file system of the CDN folder on a thread of its own while publish is still hashing
// and copying, each time enough new bytes were written: the disk then writes the objects while the
// processor hashes the next files, and the flush before the switch finds little left to do. It
// makes nothing durable that the final flush would not; that flush stays the one that counts.
class BackgroundFlush {
public:
    BackgroundFlush(std::filesystem::path folder, std::uint64_t everyBytes);
    ~BackgroundFlush();
    BackgroundFlush(const BackgroundFlush&) = delete;
    BackgroundFlush& operator=(const BackgroundFlush&) = delete;

    // `bytes` more were written below the folder. Any thread.
    void written(std::uint64_t bytes);

private:
    void run();

    std::filesystem::path folder_;
    std::uint64_t everyBytes_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::uint64_t unflushed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace quenra::cdn
