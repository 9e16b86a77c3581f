#include "platform/files.h"

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/process_info.h"

namespace quenra::platform {
namespace {

// Closes a descriptor on every path.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

void setError(std::string* error, const char* call, int errorNumber) {
    if (error) *error = std::string(call) + " failed: " + systemErrorText(errorNumber);
}

bool syncDirectoryOf(const std::filesystem::path& file, std::string* error) {
    auto directory = file.parent_path();
    if (directory.empty()) directory = ".";
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, "open directory", errno);
        return false;
    }
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        setError(error, "fsync directory", errno);
        return false;
    }
    return true;
}

}  // namespace

bool probeWriteAccess(const std::filesystem::path& probeFile) {
    const int fd = ::open(probeFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probeFile.c_str());
    return true;
}

bool flushFileToDisk(const std::filesystem::path& file, std::string* error) {
    FileDescriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, "open", errno);
        return false;
    }
    if (::fsync(fd.get()) != 0) {
        setError(error, "fsync", errno);
        return false;
    }
    return true;
}

bool atomicReplace(const std::filesystem::path& source, const std::filesystem::path& target, std::string* error) {
    if (!flushFileToDisk(source, error)) return false;
    if (::rename(source.c_str(), target.c_str()) != 0) {
        setError(error, "rename", errno);
        return false;
    }
    // The rename itself is durable only once the directory entry is on disk.
    return syncDirectoryOf(target, error);
}

bool flushFileSystemOf(const std::filesystem::path& folder, std::string* error) {
    FileDescriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, "open", errno);
        return false;
    }
    if (::syncfs(fd.get()) != 0) {
        setError(error, "syncfs", errno);
        return false;
    }
    return true;
}

bool overwriteFileDirect(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    FileDescriptor fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.valid()) {
        setError(error, "open", errno);
        return false;
    }
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd.get(), bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            setError(error, "write", errno);
            return false;
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.get()) != 0) {
        setError(error, "fsync", errno);
        return false;
    }
    return true;
}

std::optional<bool> isWriteProtected(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return (info.st_mode & S_IWUSR) == 0;
}

bool clearWriteProtection(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    if (info.st_mode & S_IWUSR) return true;
    return ::chmod(file.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

bool ensureExecutable(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Execute permission for exactly those who may read it.
    const mode_t wanted = info.st_mode | (readable >> 2);
    if (wanted == info.st_mode) return (info.st_mode & S_IXUSR) != 0;
    return ::chmod(file.c_str(), wanted & 07777) == 0;
}

std::optional<std::int64_t> lastWriteTime100ns(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 10'000'000 + info.st_mtim.tv_nsec / 100;
}

std::int64_t currentTime100ns() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 10'000'000 + now.tv_nsec / 100;
}

}  // namespace quenra::platform
