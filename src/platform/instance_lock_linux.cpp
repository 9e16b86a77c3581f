#include "platform/instance_lock.h"

#include <cerrno>
#include <thread>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenra::platform {

InstanceLock::InstanceLock(std::filesystem::path lockFile) : lockFile_(std::move(lockFile)) {}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Result InstanceLock::acquire(std::chrono::milliseconds wait) {
    if (owned()) return Result::Acquired;
    if (fd_ < 0) {
        // Readable by all: an elevated copy shares this lock with the user who started it, and the
        // file either of them made must stay open to the other. flock needs no write access, so a
        // file that cannot be opened for writing is locked through a read-only descriptor.
        fd_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (fd_ >= 0) {
            ::fchmod(fd_, 0644);
        } else if (errno == EACCES || errno == EROFS) {
            fd_ = ::open(lockFile_.c_str(), O_RDONLY | O_CLOEXEC);
        }
        if (fd_ < 0) return Result::Failed;
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            owned_ = true;
            return Result::Acquired;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return Result::Failed;
        if (std::chrono::steady_clock::now() >= deadline) return Result::Busy;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

void InstanceLock::release() {
    if (fd_ < 0) return;
    if (owned_) ::flock(fd_, LOCK_UN);
    ::close(fd_);
    fd_ = -1;
    owned_ = false;
}

}  // namespace quenra::platform
