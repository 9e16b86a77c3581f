#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "patch/chunk_index.h"
#include "progress_reporter.h"

// Reading a build file once for everything publish needs from it: the SHA-256 that names its CDN
// object, the XXH64 that the manifest carries, its size, and (when asked) a copy.
namespace quenra::cdn {

struct ContentHashes {
    std::string sha256;  // lower-case hexadecimal
    std::uint64_t xxh64 = 0;
    std::uint64_t size = 0;
    bool copied = false;  // a copy was written
    std::optional<patch::ChunkIndex> chunks;  // made from the same read, when asked for
};

// What a read of a build file yields besides its hashes.
struct ReadOptions {
    bool chunkIndex = false;  // chunk it on the way (the index a published large file carries)
};

// Decides, once a file is hashed, whether it is copied (false: its bytes are there already).
using CopyDecision = std::function<bool(const ContentHashes&)>;

// Hashes `from`; with a non-empty `to`, also copies it there (not flushed to disk: publish flushes
// all its new files at once), refusing a file that changes meanwhile; `copyIf`, when given, decides
// from the hashes whether the copy is needed. Every block read is reported to `progress`. A full
// disk is reported as such. With `options.chunkIndex`, the same read also gives the file's chunk
// index, so no file is read twice.
std::optional<ContentHashes> hashAndCopy(const std::filesystem::path& from, const std::filesystem::path& to,
                                         ProgressReporter& progress, std::string& error,
                                         const CopyDecision& copyIf = {}, ReadOptions options = {});

}  // namespace quenra::cdn
