#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// File operations whose guarantees depend on the operating system. Nothing here throws; failures
// answer false (with the system's text in `error` where one is taken) or an empty optional.
namespace quenra::platform {

// Creates `probeFile` as a new file (failing if it exists) and removes it again at once.
// Answers whether the creation succeeded; no file is left behind either way.
bool probeWriteAccess(const std::filesystem::path& probeFile);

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

}  // namespace quenra::platform
