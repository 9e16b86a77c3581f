/*
 * Fixes the install, temporary and image-cache folders once at start-up in a function-local
 * static, then serves them by reference, and cleans and probes folders.
 * establishWorkingDirectories resolves and creates every folder before writing any of them into
 * the shared state, so the getters return either all three new paths or the earlier values. The
 * stale-file sweep and the write probe work on any folder; their no-argument forms use tempRoot
 * and installDirectory, which stay empty until establishment succeeds.
 */
#include "app/working_directories.h"

#include <string>
#include <system_error>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_info.h"

namespace quenra::app {
namespace {

struct Directories {
    std::filesystem::path install;
    std::filesystem::path temp;
    std::filesystem::path imageCache;
};

// Built on first use, so the getters return empty paths rather than failing when called before
// establishment.
Directories& directories() {
    static Directories instance;
    return instance;
}

}  // namespace

// Returns false on any failure without setting `failure`, except where privateFolderIn fills it;
// the catch also turns anything thrown while building paths into false.
bool establishWorkingDirectories(const std::filesystem::path& executableFile, std::string* failure) {
    try {
        const auto executableDirectory = executableFile.parent_path();
        if (executableDirectory.empty()) return false;
        std::error_code error;
        auto install = std::filesystem::absolute(executableDirectory, error);
        if (error || install.empty()) return false;

        std::filesystem::path temp;
        if (auto base = platform::userTemporaryBase(); base && !base->empty()) {
            temp = *base / "QuenraPatcher";
            std::filesystem::create_directories(temp, error);
            if (error || !std::filesystem::is_directory(temp, error)) return false;
        } else {
            // Every user can write the shared temporary folder, and the configuration cache is read
            // back from here: only a folder of this user's own will do.
            const auto shared = platform::systemTemporaryDirectory();
            if (!shared || shared->empty()) return false;
            auto own = platform::privateFolderIn(*shared, "QuenraPatcher", failure);
            if (!own) return false;
            temp = *own;
        }
        auto imageCache = temp / "image_cache_v2";
        std::filesystem::create_directories(imageCache, error);
        if (error || !std::filesystem::is_directory(imageCache, error)) return false;

        // Reached only when every folder is in place, so a failed call leaves the previous paths
        // untouched.
        auto& dirs = directories();
        dirs.install = install.lexically_normal();
        dirs.temp = temp;
        dirs.imageCache = imageCache;
        return true;
    } catch (...) {
        return false;
    }
}

bool establishWorkingDirectories(std::string* failure) { return establishWorkingDirectories(exeFilePath(), failure); }

const std::filesystem::path& installDirectory() { return directories().install; }
const std::filesystem::path& tempRoot() { return directories().temp; }
const std::filesystem::path& imageCacheDirectory() { return directories().imageCache; }

std::filesystem::path exeFilePath() { return platform::executablePath(); }

void removeStaleTempFiles(int hours) {
    if (!tempRoot().empty()) removeStaleTempFilesIn(tempRoot(), hours);
}

void removeStaleTempFilesIn(const std::filesystem::path& folder, int hours) {
    const std::int64_t now = platform::currentTime100ns();
    // Widened before multiplying so large hour counts do not overflow int; for 24 hours the limit
    // is 24 × 3600 × 10,000,000 = 864,000,000,000 ticks of 100 ns.
    const std::int64_t limit = static_cast<std::int64_t>(hours) * 3600 * 10'000'000;
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) return;
        const auto& entry = *it;
        // Compared in the system's own form of names (UTF-16 on Windows), so no name needs converting.
        const auto name = entry.path().filename().native();
        // Names of three characters or fewer cannot hold the prefix; a name of exactly "tmp_"
        // passes.
        if (name.size() <= 3 || name.compare(0, 4, std::filesystem::path("tmp_").native()) != 0) continue;
        std::error_code statusError;
        // A link is not a regular file here, whatever it points to.
        if (!entry.is_regular_file(statusError) || entry.is_symlink(statusError)) continue;
        const auto written = platform::lastWriteTime100ns(entry.path());
        if (!written) continue;
        // Files whose write time cannot be read were skipped above; removal errors are ignored,
        // leaving the file for a later sweep.
        if (now - *written > limit) {
            std::error_code removeError;
            std::filesystem::remove(entry.path(), removeError);
        }
    }
}

bool isDirectoryWritable(const std::filesystem::path& directory) {
    if (directory.empty()) return false;
    // Process id plus monotonic milliseconds keeps concurrent probes, even from two instances, on
    // different file names.
    const auto probe = directory / fmt::format(".quenra_write_test_{}_{}", platform::currentProcessId(),
                                               platform::monotonicMilliseconds());
    return platform::probeWriteAccess(probe);
}

bool isInstallDirectoryWritable() { return isDirectoryWritable(installDirectory()); }

}  // namespace quenra::app
