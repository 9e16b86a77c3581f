// The disk-space check on real, small file systems made for the test: which one lacks room, by
// exactly how much, and that the temporary folder on another file system is counted apart.
#include "patch/disk_space_check.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <vector>

#include "platform/disk_space.h"
#include "support/small_file_system.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kDiskBytes = 4 << 20;

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs space {};
    EXPECT_EQ(::statvfs(folder.c_str(), &space), 0);
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

TEST(FileSystemSpaceTest, NamesTheMountPointAndTheFreeBytes) {
    test::SmallFileSystem disk(kDiskBytes);
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    fs::create_directories(disk.folder() / "game" / "data");
    for (const fs::path folder : {disk.folder(), disk.folder() / "game" / "data", disk.folder() / "not" / "made" / "yet"}) {
        const auto space = platform::fileSystemSpaceOf(folder);
        ASSERT_TRUE(space.has_value()) << folder;
        EXPECT_EQ(space->mountPoint, disk.folder()) << folder;
        EXPECT_EQ(space->availableBytes, freeBytes(disk.folder())) << folder;
    }
    const auto outside = platform::fileSystemSpaceOf(disk.folder().parent_path());
    ASSERT_TRUE(outside.has_value());
    EXPECT_NE(outside->device, platform::fileSystemSpaceOf(disk.folder())->device);
}

struct DemandCase {
    const char* name;
    DiskSpaceDemand demand;
    bool tempApart;           // the temporary folder on a file system of its own
    int shortOn;              // 0: fits; 1: the game's file system; 2: the temporary folder's
    std::uint64_t needed;     // what the short one needs
};

TEST(DiskSpaceCheckTest, EachFileSystemIsComparedWithWhatItMustHold) {
    const std::vector<DemandCase> cases = {
        {"fits", {.tempBytes = 1'000'000, .largestFile = 1'000'000, .plannedBytes = 1'000'000}, false, 0, 0},
        // Same file system: the download and the largest backup together.
        {"short together", {.tempBytes = 3'000'000, .largestFile = 3'000'000, .plannedBytes = 3'000'000}, false, 2,
         6'000'000},
        // Resumed bytes are not needed again: 1 MB left to fetch of a 3 MB file.
        {"resumed", {.tempBytes = 1'000'000, .largestFile = 3'000'000, .plannedBytes = 3'000'000}, false, 0, 0},
        // Apart: the temporary folder takes the download, the game folder the copies and a backup.
        {"apart, fits", {.tempBytes = 3'000'000, .largestFile = 1'000'000, .plannedBytes = 3'000'000}, true, 0, 0},
        {"apart, game short", {.tempBytes = 1'000'000, .largestFile = 2'000'000, .plannedBytes = 3'000'000}, true, 1,
         5'000'000},
        {"apart, temp short", {.tempBytes = 5'000'000, .largestFile = 1'000'000, .plannedBytes = 1'000'000}, true, 2,
         5'000'000},
        // Patches in place: their ranges in the temporary folder, and the bytes they write over
        // the game's files; no copy and no previous version beside them.
        {"in place, together", {.tempBytes = 2'500'000, .overwriteBytes = 2'000'000}, false, 2, 4'500'000},
        {"in place, apart, fits", {.tempBytes = 3'000'000, .overwriteBytes = 3'000'000}, true, 0, 0},
        {"in place beside a whole file, apart, game short",
         {.tempBytes = 1'000'000, .largestFile = 1'000'000, .plannedBytes = 1'000'000, .overwriteBytes = 2'500'000},
         true, 1, 4'500'000},
    };
    for (const DemandCase& demandCase : cases) {
        test::SmallFileSystem gameDisk(kDiskBytes);
        if (!gameDisk.mounted()) GTEST_SKIP() << gameDisk.reason();
        test::SmallFileSystem tempDisk(kDiskBytes);
        const fs::path gameRoot = gameDisk.folder() / "game";
        const fs::path tempRoot = demandCase.tempApart ? tempDisk.folder() / "temp" : gameDisk.folder() / "temp";
        fs::create_directories(gameRoot);
        fs::create_directories(tempRoot);

        const auto shortfall = findDiskShortfall(demandCase.demand, gameRoot, tempRoot);
        if (demandCase.shortOn == 0) {
            EXPECT_FALSE(shortfall.has_value()) << demandCase.name;
            continue;
        }
        ASSERT_TRUE(shortfall.has_value()) << demandCase.name;
        const fs::path mount = demandCase.shortOn == 1 || !demandCase.tempApart ? gameDisk.folder() : tempDisk.folder();
        EXPECT_EQ(shortfall->mountPoint, mount) << demandCase.name;
        EXPECT_EQ(shortfall->needed, demandCase.needed) << demandCase.name;
        EXPECT_EQ(shortfall->available, freeBytes(mount)) << demandCase.name;
        EXPECT_EQ(shortfall->moreNeeded(), demandCase.needed - freeBytes(mount)) << demandCase.name;
        EXPECT_EQ(describeShortfall(*shortfall),
                  "Not enough disk space on '" + mount.string() + "': " + std::to_string(shortfall->moreNeeded()) +
                      " bytes more needed (" + std::to_string(demandCase.needed) + " bytes needed, " +
                      std::to_string(freeBytes(mount)) + " bytes free)")
            << demandCase.name;
    }
}

}  // namespace
}  // namespace quenra::patch
