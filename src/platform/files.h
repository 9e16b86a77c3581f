#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// File operations whose guarantees depend on the operating system. Nothing here throws; failures
// answer false (with the system's text in `error` where one is taken) or an empty optional.
namespace quenra::platform {

// Creates `probeFile` as a new file (failing if it exists) and removes it again at once.
// Answers whether the creation succeeded; no file is left behind either way.
bool probeWriteAccess(const std::filesystem::path& probeFile);

// The account an elevated copy acts for (pkexec's PKEXEC_UID), when the process runs as root on
// another account's behalf; nothing otherwise (and always on Windows, where the elevated copy runs
// under the player's own account).
struct InvokingUser {
    unsigned userId = 0;
    unsigned groupId = 0;
    std::filesystem::path home;
};
std::optional<InvokingUser> invokingUser();

// Replaces `file` with `bytes` through a new temporary file beside it and one durable, atomic
// replace, never following a link planted at either name. With `forInvokingUser` (a record of the
// account an elevated copy acts for), the folder must exist and belong to that account, and the file
// becomes theirs, so root never writes where that account could not.
bool replaceFileContents(const std::filesystem::path& file, std::string_view bytes, bool forInvokingUser,
                         std::string* error = nullptr);

// Makes `source` the new content of `target` in one step: flushes `source` to disk, renames it
// over `target` and flushes the directory, so after a crash `target` holds the old or the new bytes.
bool atomicReplace(const std::filesystem::path& source, const std::filesystem::path& target,
                   std::string* error = nullptr);

// Flushes a file's data to disk.
bool flushFileToDisk(const std::filesystem::path& file, std::string* error = nullptr);

// Flushes everything written to the file system that holds `folder` (file data and directory
// entries) in one call: one flush for a whole batch of new files instead of one per file.
bool flushFileSystemOf(const std::filesystem::path& folder, std::string* error = nullptr);

// Writes `bytes` to `target` directly (create or truncate, one write, flush).
bool overwriteFileDirect(const std::filesystem::path& target, std::string_view bytes,
                         std::string* error = nullptr);

// Write protection (Windows read-only attribute; the owner's write bit here).
std::optional<bool> isWriteProtected(const std::filesystem::path& file);
bool clearWriteProtection(const std::filesystem::path& file);

// Makes a regular file runnable as a program where the system needs a permission for that (it may
// arrive from the network without one). Answers whether it is runnable afterwards.
bool ensureExecutable(const std::filesystem::path& file);

// Last-write time in 100-nanosecond units since 1970-01-01 UTC, without following a final link.
std::optional<std::int64_t> lastWriteTime100ns(const std::filesystem::path& file);

// The current system time in 100-nanosecond units since 1970-01-01 UTC.
std::int64_t currentTime100ns();

// `seconds` since 1970-01-01 UTC as the user's local calendar time; all zero when the system cannot
// convert it. Callable from any thread.
std::tm localCalendarTime(std::time_t seconds);

// std::fopen for a path in the system's own form, with a binary `mode` ("rb", "wb" or "ab"): bytes
// as they are, and a stream that processes started later do not inherit. Null when it cannot be
// opened.
std::FILE* openFile(const std::filesystem::path& file, const char* mode);

// Opens `file` for appending (text mode) as a log that several processes may write at once, and
// keeps it marked as in use while the stream is open.
// `whileUnused` runs first, only while no other process has the log open this way, so it may move
// the file away (rotation): a running writer never loses its file. Answers null when the file
// cannot be opened.
std::FILE* openSharedLog(const std::filesystem::path& file, const std::function<void()>& whileUnused);

// A folder for the current user alone inside the shared folder `parent` (the system's temporary
// folder, which every user can write): `name`, then "-" and the user id, made with access for this
// user only. An existing one is used only when it is a real folder (no link) that this user owns,
// and its access is narrowed to this user. Anything else answers nothing, with the reason in
// `refusal`. On Windows the temporary folder is each user's own, so `name` is used as it stands.
std::optional<std::filesystem::path> privateFolderIn(const std::filesystem::path& parent, std::string_view name,
                                                     std::string* refusal = nullptr);

// What shows that a file's contents are unchanged since it was last looked at: its size, its
// modification and change times (nanoseconds since 1970-01-01 UTC; the change time moves with
// every write, rename or attribute change and cannot be set back by a program), and which file it
// is (inode and device, or the system's equivalents).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
    std::int64_t changedNs = 0;
    std::uint64_t inode = 0;
    std::uint64_t device = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of a regular file, without following a final link; nothing for anything else.
std::optional<FileStamp> fileStamp(const std::filesystem::path& file);
// The stamp of the file behind an open stream.
std::optional<FileStamp> openFileStamp(std::FILE* stream);

// What can go wrong while walking a folder tree (walkRegularFiles).
enum class WalkProblem {
    RootUnreadable,      // the root itself cannot be listed; nothing is walked
    EntryUninspectable,  // an entry's type cannot be told; it is left out and the walk goes on
    FolderUnreadable,    // a folder below the root cannot be opened or read on; the walk ends there
};

// Calls `onFile` with the path, relative to `root`, of every regular file in the tree below it,
// depth first, in the order the folders list them. Links are never looked through, and a folder
// that may not be read (no permission) is left out silently. `keepGoing` is asked before each
// entry; the answer is false when it said no. `onProblem` receives the path concerned.
// The path comes as text with '/' between its names, as the folders spell them: UTF-8 on Windows
// (empty for a name that is not valid UTF-16), the names' own bytes elsewhere. Text, not
// std::filesystem::path: a game holds tens of thousands of files, and parsing each path into its
// parts would cost more than the walk.
bool walkRegularFiles(const std::filesystem::path& root, const std::function<bool()>& keepGoing,
                      const std::function<void(std::string_view relative)>& onFile,
                      const std::function<void(WalkProblem problem, const std::filesystem::path& where,
                                               const std::error_code& error)>& onProblem);

// A folder held open so that stamps of the files below it are taken without walking the folder's
// own path again for each one (a game has tens of thousands of files). Usable from any thread.
class OpenFolder {
public:
    // Opens `folder`, following links; when that fails every stamp takes the long way.
    explicit OpenFolder(std::filesystem::path folder);
    ~OpenFolder();
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;

    // fileStamp(folder / relative), for a relative path.
    std::optional<FileStamp> stampBelow(const std::filesystem::path& relative) const;

private:
    std::filesystem::path folder_;
#ifndef _WIN32
    int fd_ = -1;
#endif
};

// The current system time in nanoseconds since 1970-01-01 UTC.
std::int64_t currentTimeNs();

// Whether the current user owns `file`; nothing when it cannot be told.
std::optional<bool> isOwnedByCurrentUser(const std::filesystem::path& file);

}  // namespace quenra::platform
