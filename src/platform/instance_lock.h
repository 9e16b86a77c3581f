#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

// A per-user lock that at most one patcher holds at a time. The system releases it when the holder
// ends for any reason, so a crashed holder never blocks the next start (an abandoned lock counts as
// acquired). On Windows it is the named mutex "Local\{lock file name without extension}", owned by
// the thread that acquired it, which must also release it.
namespace quenra::platform {

class InstanceLock {
public:
    enum class Result { Acquired, Busy, Failed };

    // The lock file: "QuenraPatcher.SingleInstance.v1.lock" in the user's runtime folder, else in
    // `fallbackFolder` (the patcher's temporary root).
    static std::filesystem::path defaultLockFile(const std::filesystem::path& fallbackFolder);

    explicit InstanceLock(std::filesystem::path lockFile);
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Tries to take the lock, waiting at most `wait` (zero: one attempt). Failed means the lock file
    // could not be opened at all.
    Result acquire(std::chrono::milliseconds wait);

    bool owned() const { return owned_; }
    void release();
    const std::filesystem::path& lockFile() const { return lockFile_; }

private:
    std::filesystem::path lockFile_;
#ifdef _WIN32
    void* mutex_ = nullptr;  // handle of the named mutex
#else
    int fd_ = -1;
#endif
    bool owned_ = false;
};

}  // namespace quenra::platform
