#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "patch/chunk_index.h"

// The chunk indexes that publish writes beside large objects, and what they let an operator see
// before shipping: the bytes a player on the previous release will really fetch.
namespace quenra::cdn {

// Files at least this large get a chunk index unless the operator says otherwise.
inline constexpr std::uint64_t kDefaultChunkIndexThreshold = 1024 * 1024;

// Chunks `file` and checks that it still holds the bytes that were hashed (`size`, `xxh64`).
std::optional<patch::ChunkIndex> indexPublishedFile(const std::filesystem::path& file, std::uint64_t size,
                                                    std::uint64_t xxh64, std::string& error);

// A chunk index already in the CDN folder; nothing when it is missing or unreadable.
std::optional<patch::ChunkIndex> readChunkIndex(const std::filesystem::path& file);

// What a player holding the version `previous` describes fetches to get the version `wanted`
// describes, the way the patcher decides it: the missing pieces plus the index, or the whole file
// (plus the index) when the delta would pass the patcher's limit. The previous version's object
// stands in for the player's copy where the patcher compares blocks; without it the estimate
// counts whole missing chunks.
std::uint64_t deltaFetchBytes(const patch::ChunkIndex& wanted, std::uint64_t indexBytes,
                              const patch::ChunkIndex& previous, const std::filesystem::path& previousObject);

}  // namespace quenra::cdn
