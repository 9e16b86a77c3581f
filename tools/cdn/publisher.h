#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "progress_reporter.h"

// Turns a game build folder into the CDN tree that the patcher reads:
//
//   CDN_DIR/config.json            the configuration document, "manifest_file" naming the manifest
//   CDN_DIR/<manifest name>        the update manifest ("version", "files" with path/size/hash)
//   CDN_DIR/manifest/<path>        every file of the build
//   CDN_DIR/QuenraPatcher.exe      patcher builds given with the request, by their system
//
// Everything is written under a temporary name in a staging folder inside CDN_DIR, checked with
// the patcher's own validators, and only then moved over the final names: game files first, the
// manifest next and config.json last, so a patcher never reads a manifest whose files are not
// in place yet. A refused build writes nothing under a final name.
namespace quenra::cdn {

struct PublishRequest {
    std::filesystem::path buildDir;
    std::filesystem::path cdnDir;
    std::string version;                 // manifest version; empty: kept or counted up from the last publish
    std::filesystem::path configFile;    // operator's configuration; empty: update CDN_DIR/config.json
    std::string manifestName = "manifest.json";  // CDN object name of the manifest
    std::string patcherVersion;          // "version" given to a configuration that has none
    // Patcher builds offered for self-update, each under its system's object name
    // ("QuenraPatcher.exe", "QuenraPatcher.linux-x86_64"; see patcher_object.h).
    std::vector<std::filesystem::path> patcherBuilds;
};

struct PublishSummary {
    std::string version;
    std::string manifestName;
    std::size_t files = 0;
    std::size_t copied = 0;
    std::size_t reused = 0;
    std::uint64_t totalBytes = 0;
    std::uint64_t copiedBytes = 0;
    std::vector<std::string> warnings;
};

// Publishes the build; on failure answers nothing with the reason (several lines when several
// files are refused) in `error`.
std::optional<PublishSummary> publishBuild(const PublishRequest& request, ProgressReporter& progress,
                                           std::string& error);

// Whether `name` can be the manifest's CDN object name: a safe relative path that is neither
// "config.json", a patcher object, nor inside the "manifest/" folder of the game files.
bool isUsableManifestName(std::string_view name, std::string& error);

// The version that follows `version` (last group counted up); empty when it would break the rule.
std::string nextManifestVersion(std::string_view version);

}  // namespace quenra::cdn
