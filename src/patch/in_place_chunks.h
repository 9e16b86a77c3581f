#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "patch/chunk_index.h"

// Most patches rewrite parts of a game archive in place. Checking each chunk of the new version
// where it stands in the local copy costs one fast hash per chunk, far less than chunking the whole
// local file to find chunks that moved; chunking is only needed when something did move.
namespace quenra::patch {

// For each chunk of `wanted`: whether the local file holds the same bytes at the chunk's offset.
// Gives up (nothing) as soon as a run of chunks not in place passes `longestRun` bytes, or the
// file cannot be read: then the file changed in ways that chunking it finds better. Reads the file
// once, on several cores.
std::optional<std::vector<bool>> findChunksInPlace(const std::filesystem::path& file, const ChunkIndex& wanted,
                                                   std::uint64_t longestRun);

}  // namespace quenra::patch
