#pragma once

#include <filesystem>
#include <string>

// The process-wide working directories, fixed once at start-up and read-only afterwards, so any
// thread may read them without a lock.
namespace quenra::app {

// Sets installDirectory (the directory of `executableFile`, absolute), tempRoot
// (user temporary base + "QuenraPatcher", or without a usable base a folder of this user's alone in
// the system temporary directory) and imageCacheDirectory (tempRoot + "image_cache_v2"), creating
// both folders. Answers true when all three are set and both folders exist. A temporary folder that
// is refused (another user's, or a link) fails with the reason in `failure`.
bool establishWorkingDirectories(const std::filesystem::path& executableFile, std::string* failure = nullptr);

// Same, for the running executable (exeFilePath()).
bool establishWorkingDirectories(std::string* failure = nullptr);

const std::filesystem::path& installDirectory();
const std::filesystem::path& tempRoot();
const std::filesystem::path& imageCacheDirectory();

// Full path of the running executable, or an empty path.
std::filesystem::path exeFilePath();

// Deletes regular files directly inside tempRoot whose name starts with "tmp_" and that were last
// written more than `hours` hours ago. Never fails; skips what it cannot read or delete.
void removeStaleTempFiles(int hours);

// Same rule on any folder (used by tests and by removeStaleTempFiles).
void removeStaleTempFilesIn(const std::filesystem::path& folder, int hours);

// Probes the install directory with a uniquely named file that is removed again at once.
bool isInstallDirectoryWritable();
bool isDirectoryWritable(const std::filesystem::path& directory);

}  // namespace quenra::app
