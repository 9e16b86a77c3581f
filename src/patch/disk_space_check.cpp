/*
 * Asks the file systems of the temporary and game folders for their free space and compares each
 * with its share of the demand. When either cannot be asked, it logs a warning and skips the
 * check.
 */
#include "patch/disk_space_check.h"

#include <fmt/format.h>

#include "diag/log.h"
#include "platform/disk_space.h"
#include "platform/file_calls.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

std::optional<DiskShortfall> shortOn(const platform::FileSystemSpace& space, std::uint64_t needed) {
    // Needing exactly the free bytes counts as fitting.
    if (needed <= space.availableBytes) return std::nullopt;
    return DiskShortfall{.mountPoint = space.mountPoint, .needed = needed, .available = space.availableBytes};
}

}  // namespace

std::optional<DiskShortfall> findDiskShortfall(const DiskSpaceDemand& demand, const fs::path& gameRoot,
                                               const fs::path& tempRoot) {
    std::string error;
    const auto temp = platform::fileSystemSpaceOf(tempRoot, &error);
    if (!temp) {
        diag::logWarn("Free disk space of '{}' is unknown ({}); downloading without the check",
                      util::pathText(tempRoot), error);
        return std::nullopt;
    }
    const auto game = platform::fileSystemSpaceOf(gameRoot, &error);
    if (!game) {
        diag::logWarn("Free disk space of '{}' is unknown ({}); downloading without the check",
                      util::pathText(gameRoot), error);
        return std::nullopt;
    }
    // On one device the demands share one free figure, so they are summed and compared once;
    // plannedBytes counts only when the folders are apart. Example: 500 + 100 + 300 = 900 needed
    // against 850 free gives a shortfall of 50.
    if (temp->device == game->device) {
        return shortOn(*temp, demand.tempBytes + demand.overwriteBytes + demand.largestFile);
    }
    // The temporary folder is checked first, so its shortfall is the one reported.
    if (auto shortfall = shortOn(*temp, demand.tempBytes)) return shortfall;
    return shortOn(*game, demand.plannedBytes + demand.overwriteBytes + demand.largestFile);
}

std::string describeShortfall(const DiskShortfall& shortfall) {
    return fmt::format("Not enough disk space on '{}': {} bytes more needed ({} bytes needed, {} bytes free)",
                       util::pathText(shortfall.mountPoint), shortfall.moreNeeded(), shortfall.needed,
                       shortfall.available);
}

}  // namespace quenra::patch
