#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// Whether a download plan fits on disk before its first transfer. The temporary folder receives
// what is still to be written there (downloads, rebuilt files, the ranges of patches in place); the
// game folder needs room for the largest installed file's previous version while it is installed,
// for what patches in place write over their files (a copy-on-write file system needs those bytes
// anew), and, when the temporary folder lies on another file system, for the copies that
// installation makes there of every file installed whole. Each file system involved is compared
// with its free space.
namespace quenra::patch {

struct DiskSpaceDemand {
    // Still to be written into the temporary folder: what downloads still fetch (bytes of partial
    // files already there excluded), the new size of each file rebuilt there, the ranges of patches
    // in place.
    std::uint64_t tempBytes = 0;
    std::uint64_t largestFile = 0;     // the largest file installed whole
    std::uint64_t plannedBytes = 0;    // sizes of the files installed whole
    std::uint64_t overwriteBytes = 0;  // bytes patches in place write over their files
};

struct DiskShortfall {
    std::filesystem::path mountPoint;  // where the file system that lacks room is mounted
    std::uint64_t needed = 0;          // bytes the plan needs there
    std::uint64_t available = 0;       // bytes free there
    std::uint64_t moreNeeded() const { return needed > available ? needed - available : 0; }
};

// The first file system (temporary folder's first) without room for the plan; nothing when every
// one has room, or when the free space cannot be asked (then a WARN line says so and the
// downloads go ahead: a disk that fills is still caught while writing).
std::optional<DiskShortfall> findDiskShortfall(const DiskSpaceDemand& demand, const std::filesystem::path& gameRoot,
                                               const std::filesystem::path& tempRoot);

// The ERROR line's text for a shortfall, with the exact figures.
std::string describeShortfall(const DiskShortfall& shortfall);

}  // namespace quenra::patch
