/*
 * Finds the processes that have a file open by walking /proc. Each numeric entry is a process, and
 * each link in its fd directory is compared with the file by device and inode. Names come from
 * each holder's comm file, and the list is sorted by process id at the end.
 */
#include "platform/processes.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quenra::platform {
namespace {

// closedir also closes the descriptor that fdopendir took over, so a DirHandle owns both.
struct DirCloser {
    void operator()(DIR* dir) const { closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// Accepts only a whole decimal number that fits 32 bits: "1234" passes, while "self", "12a" and ""
// fail, so non-process entries are skipped.
bool parseProcessId(const char* text, std::uint32_t& processId) {
    const char* end = text + std::strlen(text);
    auto [stop, error] = std::from_chars(text, end, processId);
    return error == std::errc() && stop == end && stop != text;
}

// Whether any descriptor of the process refers to the file with this device and inode.
bool holdsFile(int procFd, const char* pidText, dev_t device, ino_t inode) {
    const std::string fdPath = std::string(pidText) + "/fd";
    const int fdDirFd = openat(procFd, fdPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0) return false;
    DirHandle fdDir(fdopendir(fdDirFd));
    // When fdopendir fails the descriptor is still ours and is closed by hand.
    if (!fdDir) {
        close(fdDirFd);
        return false;
    }
    while (const dirent* entry = readdir(fdDir.get())) {
        // Skips "." and "..".
        if (entry->d_name[0] == '.') continue;
        struct stat target {};
        // stat follows the descriptor link to the open file itself, without opening it.
        if (fstatat(dirfd(fdDir.get()), entry->d_name, &target, 0) != 0) continue;
        // Compares device and inode rather than paths, so a file opened under another name or link
        // still matches.
        if (target.st_dev == device && target.st_ino == inode) return true;
    }
    return false;
}

std::string processName(int procFd, const char* pidText) {
    const std::string commPath = std::string(pidText) + "/comm";
    const int fd = openat(procFd, commPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char buffer[64];
    const ssize_t count = read(fd, buffer, sizeof buffer);
    close(fd);
    if (count <= 0) return {};
    std::string name(buffer, static_cast<std::size_t>(count));
    while (!name.empty() && (name.back() == '\n' || name.back() == '\0')) name.pop_back();
    return name;
}

}  // namespace

std::vector<HoldingProcess> processesHoldingFile(const std::filesystem::path& file) {
    std::vector<HoldingProcess> holders;
    struct stat wanted {};
    // stat follows symbolic links, so the target file's identity is what is searched for.
    if (file.empty() || stat(file.c_str(), &wanted) != 0) return holders;

    const int procFd = open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return holders;
    DirHandle proc(fdopendir(procFd));
    if (!proc) {
        close(procFd);
        return holders;
    }
    while (const dirent* entry = readdir(proc.get())) {
        std::uint32_t processId = 0;
        if (!parseProcessId(entry->d_name, processId)) continue;
        // A process whose fd directory cannot be opened counts as not holding the file.
        if (!holdsFile(procFd, entry->d_name, wanted.st_dev, wanted.st_ino)) continue;
        holders.push_back({processId, processName(procFd, entry->d_name)});
    }
    // readdir gives no promised order, so sorting makes the ids ascend.
    std::sort(holders.begin(), holders.end(),
              [](const HoldingProcess& a, const HoldingProcess& b) { return a.processId < b.processId; });
    return holders;
}

}  // namespace quenra::platform
