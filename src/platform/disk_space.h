#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// How much room the file system holding a folder has left. Nothing here throws.
namespace quenra::platform {

struct FileSystemSpace {
    std::uint64_t availableBytes = 0;  // free to this user (reserved blocks of the administrator excluded)
    std::uint64_t device = 0;          // the same number for every folder of one file system
    std::filesystem::path mountPoint;  // where it is mounted ("/home"; "C:\" on Windows)
};

// The file system holding `folder`, or its nearest existing parent when the folder does not exist
// yet. Nothing, with the system's text in `error`, when it cannot be asked.
std::optional<FileSystemSpace> fileSystemSpaceOf(const std::filesystem::path& folder, std::string* error = nullptr);

// Whether an error number from a failed write means the file system (or the user's quota) is full.
bool isOutOfSpaceError(int errorNumber);

}  // namespace quenra::platform
