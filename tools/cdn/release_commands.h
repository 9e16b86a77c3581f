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

// The history, with the live release in it even when it predates the history. Reads only.
std::optional<ReleaseListing> listReleases(const std::filesystem::path& cdnDir, std::string& error);

// Makes the latest release with `version` live again: its manifest and files are checked to be
// complete, then config.json (as it is now, with "manifest_file" changed) is replaced in one step.
// A signed CDN folder stays signed: the configuration is signed again with the next serial, since
// patchers refuse a serial lower than one they have seen.
std::optional<ReleaseRecord> rollbackRelease(const std::filesystem::path& cdnDir, const std::string& version,
                                             const ReleaseSigning& signing, std::string& error);

// Signs the live release again with the next serial and a new expiry, without publishing anything
// else: what an operator runs before a signed release expires. Answers the new serial.
std::optional<std::uint64_t> resignRelease(const std::filesystem::path& cdnDir, const ReleaseSigning& signing,
                                           std::string& error);

struct PruneSummary {
    std::vector<std::string> droppedReleases;  // versions removed from the history
    std::size_t removedFiles = 0;
    std::uint64_t removedBytes = 0;
};

// Keeps the `keep` newest releases, the live one and every release replaced less than
// `graceSeconds` ago (players may still be fetching it); removes the objects and older-layout
// files that none of them names, and the manifests of the releases it drops.
std::optional<PruneSummary> pruneReleases(const std::filesystem::path& cdnDir, std::size_t keep,
                                          std::int64_t graceSeconds, std::string& error);

}  // namespace quenra::cdn
