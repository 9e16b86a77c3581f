/*
 * Finds the nearest existing folder by climbing parents while stat reports ENOENT, and asks
 * statvfs about its file system. It then climbs from that folder's absolute path to the highest
 * parent with the same device number, which it reports as the mount point.
 */
#include "platform/disk_space.h"

#include <cerrno>
#include <cstring>

#include <sys/stat.h>
#include <sys/statvfs.h>

namespace quenra::platform {

std::optional<FileSystemSpace> fileSystemSpaceOf(const std::filesystem::path& folder, std::string* error) {
    std::filesystem::path existing = folder;
    struct stat status {};
    // E.g. a missing /home/p/new under an existing /home/p is answered for /home/p; any other
    // error, or a path with no parent left, ends with the error text.
    while (::stat(existing.c_str(), &status) != 0) {
        if (errno != ENOENT || !existing.has_parent_path() || existing.parent_path() == existing) {
            if (error) *error = std::strerror(errno);
            return std::nullopt;
        }
        existing = existing.parent_path();
    }
    struct statvfs space {};
    if (::statvfs(existing.c_str(), &space) != 0) {
        if (error) *error = std::strerror(errno);
        return std::nullopt;
    }
    FileSystemSpace result;
    // Free blocks for unprivileged users times the fragment size, e.g. 1000 × 4096 = 4,096,000
    // bytes.
    result.availableBytes = static_cast<std::uint64_t>(space.f_bavail) * static_cast<std::uint64_t>(space.f_frsize);
    result.device = static_cast<std::uint64_t>(status.st_dev);
    // The mount point is the highest folder on the same device.
    std::error_code absoluteError;
    std::filesystem::path mountPoint = std::filesystem::absolute(existing, absoluteError).lexically_normal();
    if (absoluteError) mountPoint = existing;
    // Stops at the root, or below the first parent on another device: /home/p on a /home file
    // system climbs to /home, since / has another device.
    while (mountPoint.has_relative_path()) {
        std::filesystem::path parent = mountPoint.parent_path();
        if (parent == mountPoint) break;
        struct stat parentStatus {};
        if (::stat(parent.c_str(), &parentStatus) != 0 || parentStatus.st_dev != status.st_dev) break;
        mountPoint = parent;
    }
    result.mountPoint = mountPoint;
    return result;
}

// ENOSPC is a full file system, EDQUOT an exhausted user quota.
bool isOutOfSpaceError(int errorNumber) { return errorNumber == ENOSPC || errorNumber == EDQUOT; }

}  // namespace quenra::platform
