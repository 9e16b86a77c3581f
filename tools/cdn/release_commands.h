#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "release_history.h"
#include "release_signing.h"

// The operator's commands over the releases of a CDN folder: list them, make an earlier one live
// again, and remove what no kept release needs.
namespace quenra::cdn {

struct ReleaseListing {
    std::vector<ReleaseRecord> releases;  // newest first
    std::string liveManifest;             // empty when config.json names none that can be read
};

// The history as config.json and the manifests say it is (history_rebuild.h). Reads only.
std::optional<ReleaseListing> listReleases(const std::filesystem::path& cdnDir, std::string& error);

// Makes the release `wanted` (a manifest name, or a version that names one release) live again:
// its manifest and files are checked to be complete (objects written since the history's latest
// event are read back), then config.json (as it is now, with "manifest_file" changed) is replaced
// in one step.
// A signed CDN folder stays signed: the configuration is signed again with the next serial, since
// patchers refuse a serial lower than one they have seen.
std::optional<ReleaseRecord> rollbackRelease(const std::filesystem::path& cdnDir, const std::string& wanted,
                                             const ReleaseSigning& signing, std::string& error);

// Makes a release written by publish --stage live, in one step, with the configuration it was
// staged with and the same checks as rollback.
std::optional<ReleaseRecord> promoteRelease(const std::filesystem::path& cdnDir, const std::string& wanted,
                                            const ReleaseSigning& signing, std::string& error);

// Signs the live release again with the next serial and a new expiry, without publishing anything
// else: what an operator runs before a signed release expires. Answers the new serial.
std::optional<std::uint64_t> resignRelease(const std::filesystem::path& cdnDir, const ReleaseSigning& signing,
                                           std::string& error);

// Longer graces than ten years are certainly typing errors, and would overflow as seconds.
inline constexpr std::int64_t kMaximumGraceMinutes = 10ll * 365 * 24 * 60;

struct PruneRequest {
    std::size_t keep = 1;
    std::int64_t graceSeconds = 24 * 60 * 60;
    bool dryRun = false;  // only say what would be removed
};

// Why prune keeps or drops one release (or a manifest no release in the history names).
struct PruneAccount {
    std::string version;  // empty for a manifest that cannot be read
    std::string manifest;
    bool kept = false;
    bool listed = true;  // false: a manifest left by a publish that never went live
    std::string reason;
};

struct RemovedFile {
    std::string name;
    std::uint64_t bytes = 0;
    std::string namedBy;  // the dropped release or manifest that named it; empty when none did
};

struct PruneSummary {
    std::vector<PruneAccount> accounts;        // newest first, then the unlisted manifests
    std::vector<std::string> droppedReleases;  // versions removed from the history
    std::vector<RemovedFile> removed;          // removed, or that would be in a dry run
    std::size_t removedFiles = 0;
    std::uint64_t removedBytes = 0;
    bool dryRun = false;
};

// Keeps the `keep` newest releases, the live one, every release replaced less than the grace ago
// and every one whose manifest was written less than the grace ago (players may still be fetching
// it); removes the objects, indexes and older-layout files that none of them names, the manifests
// of the releases it drops, and manifests left by killed publishes once older than the grace.
std::optional<PruneSummary> pruneReleases(const std::filesystem::path& cdnDir, const PruneRequest& request,
                                          std::string& error);

}  // namespace quenra::cdn
