#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "patch/manifest.h"
#include "release_history.h"

// A release as the patcher sees it: the manifest that config.json names, read with the patcher's
// own loader, and where each of its files is read from on the CDN.
namespace quenra::cdn {

struct LoadedRelease {
    std::string manifestName;
    patch::Manifest manifest{"0"};
    std::string manifestSha256;
    std::uint64_t manifestSize = 0;
};

// The manifest `name` of the CDN folder, when the patcher would accept it.
std::optional<LoadedRelease> loadRelease(const std::filesystem::path& cdnRoot, const std::string& name,
                                         std::string& error);

// The release config.json names; nothing (without an error) when there is no config.json yet.
std::optional<LoadedRelease> loadLiveRelease(const std::filesystem::path& cdnRoot, std::string& error);

// The CDN object holding a file's bytes: its "object", else its published path (older layout).
std::string cdnObjectOf(const patch::ManifestFile& file);

// A history record for a release, published at `publishedAt`.
ReleaseRecord recordOf(const LoadedRelease& release, std::int64_t publishedAt);

// Whether every file of the release is in place: objects by size (their name proves the bytes),
// files of the older layout by size and XXH64 (a later publish of that layout may have replaced them).
bool releaseIsComplete(const std::filesystem::path& cdnRoot, const LoadedRelease& release, std::string& error);

// Makes `configText` the live config.json: everything written before is flushed to disk first, so
// no player can read a configuration whose manifest or objects are not durable; then config.json
// is replaced in one step through `stagingFolder`. A signed release's `signatureText` replaces
// config.json.sig just before (a player who reads between the two steps sees a signature that
// does not match and keeps the cached release for that start).
bool switchLiveConfig(const std::filesystem::path& cdnRoot, const std::filesystem::path& stagingFolder,
                      const std::string& configText, const std::string& signatureText, std::string& error);

}  // namespace quenra::cdn
