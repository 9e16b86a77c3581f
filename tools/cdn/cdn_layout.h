#pragma once

#include <string>
#include <string_view>

// The names inside a CDN folder. Players read config.json, the manifests and the objects; the tool
// folder is the tool's own (lock, release history, staging) and is never served or uploaded.
//
//   config.json                     names the live release's manifest; replaced last, in one step
//   manifests/<version>-<id>.json   one manifest per release, never rewritten
//   objects/<xx>/<sha256>           file contents by SHA-256, never rewritten
//   indexes/<xx>/<sha256>           chunk index of the object of the same name, never rewritten
//   manifest/<path>                 game files of the older layout, still read where a manifest names them
//   .quenra-cdn/                    lock, holder, releases.json, staging/
namespace quenra::cdn::layout {

inline constexpr std::string_view kConfigName = "config.json";
inline constexpr std::string_view kLegacyFilesFolder = "manifest";
inline constexpr std::string_view kObjectsFolder = "objects";
inline constexpr std::string_view kIndexesFolder = "indexes";
inline constexpr std::string_view kManifestsFolder = "manifests";
inline constexpr std::string_view kToolFolder = ".quenra-cdn";
inline constexpr std::string_view kStagingFolder = "staging";
inline constexpr std::string_view kHistoryName = "releases.json";
// Who signs the folder's releases, and for which channel.
inline constexpr std::string_view kSigningName = "signing.json";
// Staging folders of the older tool, directly in the CDN folder.
inline constexpr std::string_view kLegacyStagingPrefix = ".quenra-cdn-staging-";

// "objects/ab/ab12..." for a lower-case hexadecimal SHA-256.
inline std::string objectNameFor(std::string_view sha256Hex) {
    return std::string(kObjectsFolder) + "/" + std::string(sha256Hex.substr(0, 2)) + "/" + std::string(sha256Hex);
}

// "indexes/ab/ab12...": the chunk index of the object objectNameFor(sha256Hex).
inline std::string indexNameFor(std::string_view sha256Hex) {
    return std::string(kIndexesFolder) + "/" + std::string(sha256Hex.substr(0, 2)) + "/" + std::string(sha256Hex);
}

// Whether a first path component belongs to the tool (never served, never a manifest name).
inline bool isToolName(std::string_view component) { return component.starts_with(kToolFolder); }

}  // namespace quenra::cdn::layout
