#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "patch/chunk_index.h"

// Content-defined chunking with a gear hash (FastCDC style): a cut falls where the bytes just read
// make the rolling hash match a mask, so an insertion or deletion moves only the cuts next to it and
// the chunks after it are found again. Normalised: a stricter mask before the average size and a
// looser one after it keep chunk sizes close to the average.
namespace quenra::patch {

// The length of the chunk that starts at `data`: between the minimum and the maximum, or all of
// `length` when fewer bytes than the minimum remain. `length` should hold at least the maximum
// unless the data ends there.
std::size_t nextChunkLength(const std::uint8_t* data, std::size_t length, const ChunkingParameters& parameters);

// Chunks the file and hashes each chunk (XXH3-128), each block of `blockSize` bytes of a chunk when
// it is not 0 (what a published index carries; a patcher chunking its own copy needs none), and the
// whole file (XXH64). Reads the file once, sequentially; nothing when it cannot be read (`error`
// says why).
std::optional<ChunkIndex> chunkFile(const std::filesystem::path& file, const ChunkingParameters& parameters,
                                    std::string& error, std::uint32_t blockSize = 0);

// Gives the next bytes of a stream: how many it placed at `into` (at most `most`), 0 at the end,
// nothing on a read error.
using StreamRead = std::function<std::optional<std::size_t>(std::uint8_t* into, std::size_t most)>;

// Sees every block as it is read, before it is chunked, so that a caller can hash the same bytes
// without reading them again; returning false stops the chunking with `error` set.
using ReadObserver = std::function<bool(const std::uint8_t* data, std::size_t length, std::string& error)>;

// What `chunkFile` does, for any stream: the bytes `read` yields, each block shown to `observe`
// (when given) on the way. Nothing when `read` or `observe` fails (`error` says why).
std::optional<ChunkIndex> chunkReadStream(const StreamRead& read, const ChunkingParameters& parameters,
                                          std::uint32_t blockSize, const ReadObserver& observe, std::string& error);

// Chunks a patcher's own copy of a file to find the chunks it already holds: in pieces on several
// cores, without the whole-file hash (the index's `fileHash` stays 0). The cuts at the pieces'
// borders are not content-defined, which costs at most a few chunks' worth of matches there; the
// block comparison of a delta recovers those.
std::optional<ChunkIndex> chunkLocalCopy(const std::filesystem::path& file, const ChunkingParameters& parameters,
                                         std::string& error);

}  // namespace quenra::patch
