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
//   per chunk: u32 length, 16 bytes XXH3-128 of the chunk (canonical, big-endian)
//   u64 XXH64 (seed 0) of every byte before it
namespace quenra::patch {

struct ChunkingParameters {
    std::uint32_t minimum = 0;
    std::uint32_t average = 0;  // a power of two
    std::uint32_t maximum = 0;

    bool operator==(const ChunkingParameters&) const = default;
};

// 8 KiB / 32 KiB / 128 KiB, measured on a 1 GiB archive (bench/delta_bench.sh): against 16/64/256
// it fetches 2.9 instead of 4.3 MB for 16 scattered 64 KiB overwrites, and its index still stays near
// 0.05% of the file; smaller chunks cost more in index than they save in chunks.
inline constexpr ChunkingParameters kDefaultChunking{8 * 1024, 32 * 1024, 128 * 1024};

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
};

inline constexpr std::uint16_t kChunkIndexFormat = 1;
inline constexpr std::size_t kChunkIndexHeaderSize = 44;
inline constexpr std::size_t kChunkIndexEntrySize = 20;
inline constexpr std::size_t kChunkIndexTrailerSize = 8;
// Chunk sizes the parser accepts at all; the chunker's own choice lies well inside.
inline constexpr std::uint32_t kSmallestChunkLimit = 1024;
inline constexpr std::uint32_t kLargestChunkLimit = 16 * 1024 * 1024;

// The serialised form of `index`.
std::string serializeChunkIndex(const ChunkIndex& index);

// Reads an index. Refuses (nothing, `error` set) anything that is not exactly one well-formed
// index: wrong magic or format, parameters out of range, a chunk count that the bytes present do
// not hold, lengths out of range or not adding up to the file size, a wrong checksum.
std::optional<ChunkIndex> parseChunkIndex(std::string_view bytes, std::string& error);

// The largest index worth fetching for a file of `fileSize` bytes: what chunks of at least
// kSmallestChunkLimit bytes need, and never more than 64 MiB.
std::uint64_t chunkIndexSizeLimit(std::uint64_t fileSize);

ChunkHash chunkHashOf(const void* data, std::size_t length);

}  // namespace quenra::patch
