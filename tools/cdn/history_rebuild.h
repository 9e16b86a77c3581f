#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "live_release.h"
#include "release_history.h"

// The release history as it must be, whatever a killed command or an operator left behind. A
// command killed between replacing config.json and writing the history leaves the new live release
// out and the one it replaced marked live; a removed history forgets every release. Both are
// answered from the files themselves: a manifest's file time is when it was published, config.json's
// when the last switch happened. A replaced release never gets a zero time, so prune's grace holds.
namespace quenra::cdn {

// A manifest in the CDN folder that the history does not name: most often left by a publish killed
// before its switch, whose objects are in place too.
struct UnlistedManifest {
    std::string name;
    std::int64_t writtenAt = 0;
    std::optional<LoadedRelease> release;  // nothing when it cannot be read
};

struct ReconciledHistory {
    ReleaseHistory history;
    std::optional<LoadedRelease> live;
    bool rebuilt = false;  // there was no history file: every manifest in the folder joined it
    std::vector<UnlistedManifest> unlisted;
};

// A file's modification time in seconds since 1970; nothing when it cannot be read.
std::optional<std::int64_t> fileTimeSeconds(const std::filesystem::path& path);

// Loads the history and brings it in line with config.json: the live release joins it (published
// at its manifest's time), every other release still marked live is marked replaced at
// config.json's time, and without a history file every manifest of the folder joins it as a
// release replaced then. A damaged history is an error.
bool loadReconciledHistory(const std::filesystem::path& cdnRoot, ReconciledHistory& result, std::string& error);

// The latest time the history records (a publish or a switch): a file the tool wrote is not newer.
std::int64_t newestTimeOf(const ReleaseHistory& history);

// The one release that `wanted` names: its manifest name, else a version only one release has.
const ReleaseRecord* findRelease(const ReleaseHistory& history, const std::string& wanted, std::string& error);

}  // namespace quenra::cdn
