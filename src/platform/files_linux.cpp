/*
 * Linux versions of the platform file operations, built directly on POSIX descriptors and calls.
 * Most functions open a descriptor held by the FileDescriptor guard, make one or a few system
 * calls, and report a failure through setError with the call's name and the system's text. Durable
 * writes pair an fsync of the file with an fsync of its directory, because a rename only survives
 * a crash once the directory entry is on disk. replaceFileContents, privateFolderIn and
 * walkRegularFiles check and act through descriptors opened with O_NOFOLLOW, so a link swapped in
 * at the opened name cannot redirect them. File stamps come from lstat, fstat or fstatat through
 * stampOf, which turns anything but a regular file into nothing.
 */
#include "platform/files.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/process_info.h"

namespace quenra::platform {
namespace {

// Closes a descriptor on every path.
class FileDescriptor {
public:
    // Takes ownership of `fd`; a negative value (what open answers on failure) marks it invalid,
    // so the destructor closes nothing.
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Hands the descriptor to the caller, who must then close it; the guard is left holding -1.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

// `errorNumber` must be the errno of the failing call, captured before any other call can change
// it; a null `error` records nothing. Example text: "fsync failed: " followed by the system's
// message.
void setError(std::string* error, const char* call, int errorNumber) {
    if (error) *error = std::string(call) + " failed: " + systemErrorText(errorNumber);
}

// A bare name such as "save.dat" has an empty parent path, so the current directory "." is flushed
// instead.
bool syncDirectoryOf(const std::filesystem::path& file, std::string* error) {
    auto directory = file.parent_path();
    if (directory.empty()) directory = ".";
    FileDescriptor fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        setError(error, "open directory", errno);
        return false;
    }
    // EINVAL means this descriptor does not support synchronisation, which some file systems
    // answer for directories; that case counts as success.
    if (::fsync(fd.get()) != 0 && errno != EINVAL) {
        setError(error, "fsync directory", errno);
        return false;
    }
    return true;
}

}  // namespace

// O_EXCL makes the open fail when the name already exists, so an existing file is never truncated
// or removed; only a file this call created is unlinked.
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

// Answers only when the effective user is root and PKEXEC_UID is set to a plain decimal number.
std::optional<InvokingUser> invokingUser() {
    const char* text = std::getenv("PKEXEC_UID");
    if (::geteuid() != 0 || !text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long id = std::strtoul(text, &end, 10);
    // Rejects trailing characters ("1000x"), overflow (errno ERANGE), 0 (root itself) and
    // 0xFFFFFFFF, the (uid_t)-1 that chown reads as "leave unchanged".
    if (errno != 0 || *end != '\0' || id == 0 || id > 0xFFFFFFFEul) return std::nullopt;
    // getpwuid_r fails with ERANGE when its strings do not fit this buffer, which also answers
    // nothing; so does an entry whose home is not an absolute path.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(static_cast<uid_t>(id), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] != '/') {
        return std::nullopt;
    }
    return InvokingUser{static_cast<unsigned>(id), static_cast<unsigned>(found->pw_gid), found->pw_dir};
}

bool replaceFileContents(const std::filesystem::path& file, std::string_view bytes, bool forInvokingUser,
                         std::string* error) {
    std::optional<InvokingUser> owner;
    // `owner` is looked up only when asked for; asking without an account to write for fails
    // before anything is opened.
    if (forInvokingUser && !(owner = invokingUser())) {
        if (error) *error = "no account to write for";
        return false;
    }
    // Everything below is relative to the folder's descriptor, so no link swapped in along the path
    // afterwards changes where the bytes go.
    FileDescriptor folder(::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) {
        setError(error, "open", errno);
        return false;
    }
    struct stat folderStatus {};
    // The owner is checked on the opened descriptor itself, so the folder checked is the folder
    // written to.
    if (owner && (::fstat(folder.get(), &folderStatus) != 0 || folderStatus.st_uid != owner->userId)) {
        if (error) *error = fmt::format("the folder does not belong to user {}", owner->userId);
        return false;
    }
    const std::string name = file.filename().string();
    // For "settings.json" in process 4211 the temporary name is "settings.json.4211.tmp".
    const std::string temporary = fmt::format("{}.{}.tmp", name, ::getpid());
    ::unlinkat(folder.get(), temporary.c_str(), 0);  // a leftover of this process id, or a planted link
    // O_EXCL with O_NOFOLLOW: if anything reappears at the temporary name after the unlink, the
    // open fails instead of writing through it. The 0644 mode is still narrowed by the umask.
    FileDescriptor out(::openat(folder.get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                0644));
    if (!out.valid()) {
        setError(error, "open", errno);
        return false;
    }
    bool written = true;
    // Short writes advance `done` and the loop writes the rest; a call interrupted by a signal is
    // simply repeated.
    for (std::size_t done = 0; written && done < bytes.size();) {
        const ssize_t n = ::write(out.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            setError(error, "write", errno);
            written = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    // The owner changes before the rename, so the file never appears under its final name still
    // owned by root.
    if (written && owner && ::fchown(out.get(), owner->userId, owner->groupId) != 0) {
        setError(error, "fchown", errno);
        written = false;
    }
    if (written && ::fsync(out.get()) != 0) {
        setError(error, "fsync", errno);
        written = false;
    }
    // Both names are relative to the same folder descriptor, so the replace is one atomic rename
    // within a single directory.
    if (written && ::renameat(folder.get(), temporary.c_str(), folder.get(), name.c_str()) != 0) {
        setError(error, "rename", errno);
        written = false;
    }
    // On any failure the temporary file is removed and `file` keeps its old contents.
    if (!written) {
        ::unlinkat(folder.get(), temporary.c_str(), 0);
        return false;
    }
    ::fsync(folder.get());
    return true;
}

// `source` and `target` must lie on the same file system, or rename fails with EXDEV. Flushing
// first keeps the target name from ever pointing at data that is not on disk yet.
bool atomicReplace(const std::filesystem::path& source, const std::filesystem::path& target, std::string* error) {
    if (!flushFileToDisk(source, error)) return false;
    if (::rename(source.c_str(), target.c_str()) != 0) {
        setError(error, "rename", errno);
        return false;
    }
    // The rename itself is durable only once the directory entry is on disk.
    return syncDirectoryOf(target, error);
}

// syncfs is Linux-specific; it flushes the whole file system containing `folder`, not just that
// folder.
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

// Not atomic: O_TRUNC empties the file at once, so a crash or a failed write can leave it short or
// empty.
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

// stat follows links, so a link answers for its target; only the owner's write bit counts, group
// and other bits are ignored.
std::optional<bool> isWriteProtected(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return std::nullopt;
    return (info.st_mode & S_IWUSR) == 0;
}

bool clearWriteProtection(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return false;
    if (info.st_mode & S_IWUSR) return true;
    // Keeps every existing bit, including setuid, setgid and sticky (07777), and adds only the
    // owner's write bit.
    return ::chmod(file.c_str(), (info.st_mode & 07777) | S_IWUSR) == 0;
}

// Example: mode 0644 has read bits 0444; shifted right by two they become 0111, so the wanted mode
// is 0755. Mode 0600 becomes 0700.
bool ensureExecutable(const std::filesystem::path& file) {
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const mode_t readable = info.st_mode & (S_IRUSR | S_IRGRP | S_IROTH);
    // Execute permission for exactly those who may read it.
    const mode_t wanted = info.st_mode | (readable >> 2);
    // Nothing to add (every reader can already run it, or nobody can read it); the answer is then
    // whether the owner may run it.
    if (wanted == info.st_mode) return (info.st_mode & S_IXUSR) != 0;
    return ::chmod(file.c_str(), wanted & 07777) == 0;
}

// Example: a modification time of 1 s and 250 ns gives 10,000,000 + 2 = 10,000,002; anything below
// 100 ns is dropped.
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

// localtime_r does not share a static buffer, which is what makes this callable from any thread;
// on failure `local` stays all zero.
std::tm localCalendarTime(std::time_t seconds) {
    std::tm local{};
    ::localtime_r(&seconds, &local);
    return local;
}

// "e" is a glibc mode flag, so "rb" becomes "rbe"; the "b" changes nothing on POSIX systems.
std::FILE* openFile(const std::filesystem::path& file, const char* mode) {
    // "e": O_CLOEXEC.
    return std::fopen(file.c_str(), (std::string(mode) + "e").c_str());
}

std::FILE* openSharedLog(const std::filesystem::path& file, const std::function<void()>& whileUnused) {
    // Every writer holds a shared lock on the file for its life; whoever gets the exclusive lock is
    // alone. A writer that opened the file just before it was moved away finds out by comparing the
    // file it holds with the one under the name, and opens again. Three rounds cover the one move.
    for (int round = 0; round < 3; ++round) {
        const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return nullptr;
        // The non-blocking exclusive lock succeeds only when no other process holds any flock on
        // this file, the one moment a rotation cannot pull the file from under a writer.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (whileUnused) whileUnused();
        }
        // Turns the exclusive lock into a shared one, or waits out another writer's short exclusive one.
        while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
        }
        struct stat held {};
        struct stat named {};
        // Compares device and inode of the file held with the file now under the name; different
        // means the name was moved while this writer waited.
        const bool same = ::fstat(fd, &held) == 0 && ::stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                          held.st_ino == named.st_ino;
        // Rounds 0 and 1 reopen on a mismatch; round 2 keeps whatever it holds rather than loop
        // on.
        if (!same && round < 2) {
            ::close(fd);
            continue;
        }
        // "a" matches the O_APPEND descriptor; if fdopen fails the stream never owned the
        // descriptor, so it is closed here.
        std::FILE* stream = ::fdopen(fd, "a");
        if (!stream) ::close(fd);
        return stream;
    }
    return nullptr;
}

// Example: parent "/tmp", name "quenra" and user 1000 give "/tmp/quenra-1000".
std::optional<std::filesystem::path> privateFolderIn(const std::filesystem::path& parent, std::string_view name,
                                                     std::string* refusal) {
    const uid_t user = ::geteuid();
    auto folder = parent / (std::string(name) + "-" + std::to_string(user));
    auto refuse = [&](const std::string& why) -> std::optional<std::filesystem::path> {
        if (refusal) *refusal = fmt::format("The temporary folder {} is not used: {}", folder.string(), why);
        return std::nullopt;
    };
    // EEXIST is not a failure: an existing entry goes on to the checks below. The 0700 mode is
    // still narrowed by the umask.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        return refuse(fmt::format("it cannot be created ({})", std::strerror(errno)));
    }
    // Checked through a descriptor that cannot follow a link, so what is checked is what is used.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // O_NOFOLLOW fails on a link (ELOOP), so lstat tells a link apart and reports its owner.
    if (fd < 0) {
        const int error = errno;
        struct stat link {};
        if (::lstat(folder.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
            return refuse(fmt::format("it is a link (owned by user {}), not a folder", link.st_uid));
        }
        return refuse(error == ENOTDIR ? std::string("it is not a folder") : std::strerror(error));
    }
    struct stat status {};
    const bool statusRead = ::fstat(fd, &status) == 0;
    std::optional<std::filesystem::path> answer;
    if (!statusRead) {
        answer = refuse(std::strerror(errno));
    } else if (status.st_uid != user) {
        // Another user could plant a configuration cache there that this patcher would trust.
        answer = refuse(fmt::format("it belongs to user {}", status.st_uid));
    } else if ((status.st_mode & 07777) != 0700 && ::fchmod(fd, 0700) != 0) {
        answer = refuse(fmt::format("its access cannot be limited to its owner ({})", std::strerror(errno)));
    } else {
        answer = folder;
    }
    ::close(fd);
    return answer;
}

namespace {

// Example: 2 s and 5 ns give 2,000,000,005.
std::int64_t nanoseconds(const timespec& time) {
    return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Directories, links and devices answer nothing, so only regular files ever compare equal by
// stamp.
std::optional<FileStamp> stampOf(const struct stat& info) {
    if (!S_ISREG(info.st_mode)) return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(info.st_size), nanoseconds(info.st_mtim), nanoseconds(info.st_ctim),
                     static_cast<std::uint64_t>(info.st_ino), static_cast<std::uint64_t>(info.st_dev)};
}

}  // namespace

// lstat does not follow a final link, so a link yields its own mode and therefore nothing.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return stampOf(info);
}

std::optional<FileStamp> openFileStamp(std::FILE* stream) {
    struct stat info {};
    // A null stream answers nothing rather than reaching fileno.
    if (!stream || ::fstat(::fileno(stream), &info) != 0) return std::nullopt;
    return stampOf(info);
}

bool walkRegularFiles(const std::filesystem::path& root, const std::function<bool()>& keepGoing,
                      const std::function<void(std::string_view relative)>& onFile,
                      const std::function<void(WalkProblem problem, const std::filesystem::path& where,
                                               const std::error_code& error)>& onProblem) {
    // Read at once, before closing or any other call can overwrite errno.
    const auto systemError = [] { return std::error_code(errno, std::generic_category()); };
    // One listing per folder on the way down, each read relative to its parent's descriptor, so
    // no entry costs a walk of its full path.
    struct Folder {
        DIR* listing;
        std::string prefix;  // relative path of the folder with a trailing '/', empty for the root
    };
    // A stack of open listings: the back is the folder being read, so entries are visited depth
    // first.
    std::vector<Folder> open;
    const auto closeAll = [&open] {
        for (const Folder& folder : open) ::closedir(folder.listing);
        open.clear();
    };
    const int rootFd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* rootListing = rootFd < 0 ? nullptr : ::fdopendir(rootFd);
    // A root that may not be read is passed over silently; the answer then is only whether
    // `keepGoing` still agrees.
    if (!rootListing) {
        const std::error_code error = systemError();
        if (rootFd >= 0) ::close(rootFd);
        if (error != std::errc::permission_denied) onProblem(WalkProblem::RootUnreadable, root, error);
        return keepGoing();
    }
    open.push_back({rootListing, {}});
    std::string relative;
    while (!open.empty()) {
        if (!keepGoing()) {
            closeAll();
            return false;
        }
        Folder& folder = open.back();
        // readdir answers null both at the end and on an error; only errno, cleared beforehand,
        // tells the two apart.
        errno = 0;
        const dirent* entry = ::readdir(folder.listing);
        if (!entry) {
            if (errno != 0) {
                // A read error ends the whole walk, but the answer stays true because `keepGoing`
                // did not stop it.
                onProblem(WalkProblem::FolderUnreadable, root / folder.prefix, systemError());
                closeAll();
                return true;
            }
            ::closedir(folder.listing);
            open.pop_back();
            continue;
        }
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // One string is reused for every entry: prefix "data/" and name "maps" give "data/maps".
        relative.assign(folder.prefix).append(name);
        unsigned char type = entry->d_type;
        // Some file systems leave d_type unknown; fstatat without following links then tells. A
        // link or any other type stays unknown and is skipped.
        if (type == DT_UNKNOWN) {
            struct stat info {};
            if (::fstatat(::dirfd(folder.listing), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
                onProblem(WalkProblem::EntryUninspectable, root / relative, systemError());
                continue;
            }
            type = S_ISREG(info.st_mode) ? DT_REG : S_ISDIR(info.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type == DT_REG) {
            onFile(relative);
        } else if (type == DT_DIR) {
            // O_NOFOLLOW: a folder replaced by a link since it was listed fails here instead of
            // being entered.
            const int fd = ::openat(::dirfd(folder.listing), entry->d_name,
                                    O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            DIR* listing = fd < 0 ? nullptr : ::fdopendir(fd);
            if (!listing) {
                const std::error_code error = systemError();
                if (fd >= 0) ::close(fd);
                if (error == std::errc::permission_denied) continue;
                onProblem(WalkProblem::FolderUnreadable, root / relative, error);
                closeAll();
                return true;
            }
            // `folder` may move with the push; nothing of it is used after.
            open.push_back({listing, relative + '/'});
        }
    }
    return true;
}

// folder_ is declared before fd_, so it is already moved in when fd_ opens it; a failed open
// leaves -1.
OpenFolder::OpenFolder(std::filesystem::path folder)
    : folder_(std::move(folder)), fd_(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}

OpenFolder::~OpenFolder() {
    if (fd_ >= 0) ::close(fd_);
}

// fstatat resolves `relative` against the held folder; an absolute path would bypass the folder,
// since fstatat ignores the descriptor for those.
std::optional<FileStamp> OpenFolder::stampBelow(const std::filesystem::path& relative) const {
    if (fd_ < 0) return fileStamp(folder_ / relative);
    struct stat info {};
    if (::fstatat(fd_, relative.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return stampOf(info);
}

std::int64_t currentTimeNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return nanoseconds(now);
}

// lstat judges a link by its own owner, not its target's, compared with the effective user.
std::optional<bool> isOwnedByCurrentUser(const std::filesystem::path& file) {
    struct stat info {};
    if (::lstat(file.c_str(), &info) != 0) return std::nullopt;
    return info.st_uid == ::geteuid();
}

}  // namespace quenra::platform
