#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chunk_indexes.h"
#include "progress_reporter.h"
#include "release_signing.h"

// Turns a game build folder into a release in the CDN folder that the patcher reads (the names
// are in cdn_layout.h). Each file's bytes are stored once as an object named by their SHA-256,
// which the manifest entry names with its "object" key; the manifest gets a name of its own per
// release. Files above a size threshold also get a chunk index (indexes/<xx>/<sha256>, the
// entry's "chunks" key) from which a patcher holding an older version fetches only what changed.
// Objects, indexes and manifest are written and flushed to disk before config.json, the only
// file that is ever replaced, names the new manifest: until that one step the previous release
// is live and complete, whatever happens to the publish. A refused build writes nothing under a
// final name. One publish, rollback or prune per CDN folder at a time (cdn_lock.h).
namespace quenra::cdn {

struct PublishRequest {
    std::filesystem::path buildDir{};
    std::filesystem::path cdnDir{};
    std::string version{};             // manifest version; empty: kept or counted up from the live release
    std::filesystem::path configFile{};  // operator's configuration; empty: update CDN_DIR/config.json
    std::string manifestName{};        // CDN object name of the manifest; empty: manifests/<version>-<id>.json
    std::string patcherVersion{};      // "version" given to a configuration that has none
    bool dryRun = false;               // only say what would change
    bool allowOlder = false;           // accept a --version lower than the highest the folder has had
    bool allowShrink = false;          // accept a build that drops more than half of the live files or bytes
    bool stage = false;                // write the whole release but leave config.json as it is (promote)
    bool rehash = false;               // read every file, even one unchanged since the last publish read it
    bool repair = false;               // read every reused object; rewrite a damaged one from the build
    // Files of at least this many bytes get a chunk index, so players update them piece by piece.
    std::uint64_t chunkIndexThreshold = kDefaultChunkIndexThreshold;
    ReleaseSigning signing{};          // sign config.json (a key file given) or not
    // Patcher builds offered for self-update, each under its system's object name
    // ("QuenraPatcher.exe", "QuenraPatcher.linux-x86_64"; see patcher_object.h).
    std::vector<std::filesystem::path> patcherBuilds{};
};

// One file that differs from the live release.
struct FileChange {
    std::string path;        // published text below the game folder
    std::uint64_t size = 0;  // new size (removed: the old one)
    std::uint64_t previousSize = 0;
};

struct PublishSummary {
    std::string version;
    std::string manifestName;
    std::string previousVersion;  // of the release that was live; empty for a first publish
    std::size_t files = 0;
    std::size_t copied = 0;  // objects written
    std::size_t reused = 0;  // objects that were on the CDN already
    std::size_t unread = 0;    // files unchanged since the last publish of the build folder: not read
    std::size_t repaired = 0;  // damaged objects rewritten from the build (publish --repair)
    std::uint64_t totalBytes = 0;
    std::uint64_t copiedBytes = 0;
    std::size_t indexesWritten = 0;
    // What a player on the previous release fetches: chunk indexes and missing chunks of changed
    // files that have indexes in both releases, every other added or changed file whole.
    std::uint64_t playerFetchBytes = 0;
    std::uint64_t playerWholeFileBytes = 0;  // the same files fetched whole
    std::vector<FileChange> added;
    std::vector<FileChange> changed;
    std::vector<FileChange> removed;
    bool dryRun = false;
    bool staged = false;       // written, not live: promote makes it live
    std::uint64_t serial = 0;  // the signed release's serial; 0 when unsigned
    std::vector<std::string> warnings;
};

// Publishes the build (or, with dryRun, only compares it with the live release); on failure
// answers nothing with the reason (several lines when several files are refused) in `error`.
std::optional<PublishSummary> publishBuild(const PublishRequest& request, ProgressReporter& progress,
                                           std::string& error);

// Whether `name` can be the manifest's CDN object name: a safe relative path that is neither
// "config.json", a patcher object, nor inside the game files', the objects' or the tool's folders.
bool isUsableManifestName(std::string_view name, std::string& error);

// The version that follows `version` (last group counted up); empty when it would break the rule.
std::string nextManifestVersion(std::string_view version);

}  // namespace quenra::cdn
