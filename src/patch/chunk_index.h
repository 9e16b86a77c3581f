#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The chunk index of one file version: how content-defined chunking cut it, and a strong hash per
// chunk, so a patcher holding an older version can tell which pieces it already has. The publisher
// writes it beside the file's object; the patcher reads it from the network, so the parser trusts
// nothing and checks every size before it allocates anything that size would decide.
//
// Layout (all integers little-endian):
//   "QCIX"  u16 format version  u16 0
//   u32 minimum, u32 average, u32 maximum chunk size
//   u64 file size  u64 XXH64 of the file (seed 0)  u64 chunk count
//   format 2 only: u32 block size  u32 0
//   per chunk: u32 length, 16 bytes XXH3-128 of the chunk (canonical, big-endian),
//              format 2 only: one u32 per block of the chunk (the low half of the block's XXH3-64;
//              the chunk is cut into blocks of the block size from its start, the last one shorter)
//   u64 XXH64 (seed 0) of every byte before it
// Format 1 has no block hashes: a patcher then fetches every chunk it lacks whole. With them it
// fetches only the blocks of such a chunk that differ from the local bytes around it.
namespace quenra::patch {

struct ChunkingParameters {
    std::uint32_t minimum = 0;
    std::uint32_t average = 0;  // a power of two
    std::uint32_t maximum = 0;

    bool operator==(const ChunkingParameters&) const = default;
};

// 16 KiB / 64 KiB / 256 KiB chunks with 8 KiB blocks, measured on a 1 GiB archive
// (bench/delta_bench.sh): the blocks, not the chunks, decide what an edit costs, so larger chunks
// only make the index smaller (about 0.08% of the file) and the chunking cheaper.
inline constexpr ChunkingParameters kDefaultChunking{16 * 1024, 64 * 1024, 256 * 1024};

// Blocks of 8 KiB cost 4 bytes each; an edit costs about one block around it instead of the
// chunks it touches.
inline constexpr std::uint32_t kDefaultBlockSize = 8 * 1024;

using ChunkHash = std::array<std::uint8_t, 16>;  // XXH3-128, canonical byte order

struct ChunkEntry {
    std::uint32_t length = 0;
    ChunkHash hash{};
};

struct ChunkIndex {
    ChunkingParameters parameters;
    std::uint64_t fileSize = 0;
    std::uint64_t fileHash = 0;  // XXH64, seed 0
    std::vector<ChunkEntry> chunks;
    std::uint32_t blockSize = 0;             // 0: no block hashes (format 1)
    std::vector<std::uint32_t> blockHashes;  // every chunk's blocks, in file order
};

// The blocks a chunk of `length` bytes is cut into.
constexpr std::uint64_t blocksOf(std::uint64_t length, std::uint32_t blockSize) {
    return (length + blockSize - 1) / blockSize;
}

inline constexpr std::uint16_t kChunkIndexFormat = 1;
inline constexpr std::uint16_t kChunkIndexBlockFormat = 2;
inline constexpr std::size_t kChunkIndexHeaderSize = 44;
inline constexpr std::size_t kChunkIndexBlockHeaderSize = 52;
inline constexpr std::size_t kBlockHashSize = 4;
inline constexpr std::size_t kChunkIndexEntrySize = 20;
inline constexpr std::size_t kChunkIndexTrailerSize = 8;
// Chunk sizes the parser accepts at all; the chunker's own choice lies well inside.
inline constexpr std::uint32_t kSmallestChunkLimit = 1024;
inline constexpr std::uint32_t kLargestChunkLimit = 16 * 1024 * 1024;

// The serialised form of `index`: format 2 when it has block hashes, else format 1.
std::string serializeChunkIndex(const ChunkIndex& index);

// Reads an index of either format. Refuses (nothing, `error` set) anything that is not exactly one
// well-formed index: wrong magic or format, parameters or block size out of range, a chunk count
// that the bytes present do not hold, lengths out of range or not adding up to the file size, a
// wrong checksum.
std::optional<ChunkIndex> parseChunkIndex(std::string_view bytes, std::string& error);

// The largest index worth fetching for a file of `fileSize` bytes: what chunks of at least
// kSmallestChunkLimit bytes need, and never more than 64 MiB.
std::uint64_t chunkIndexSizeLimit(std::uint64_t fileSize);

ChunkHash chunkHashOf(const void* data, std::size_t length);
std::uint32_t blockHashOf(const void* data, std::size_t length);

}  // namespace quenra::patch
