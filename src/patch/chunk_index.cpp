/*
 * Encodes and validates a binary index of a file cut into chunks of bounded length. It starts with
 * a little-endian header: signature, format, reserved zero, minimum, average and maximum chunk
 * length, file size, file hash and chunk count, plus a block size and reserved zero in the block
 * format. Each chunk follows as its length and XXH3 128-bit hash, and in the block format its
 * 32-bit block hashes. An XXH64 of all earlier bytes ends the index. serializeChunkIndex writes
 * this layout, and parseChunkIndex checks every field, count and bound before trusting any of it.
 */
#include "patch/chunk_index.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include <fmt/format.h>
#include <xxhash.h>

namespace quenra::patch {

namespace {

constexpr char kMagic[4] = {'Q', 'C', 'I', 'X'};
constexpr std::uint64_t kIndexHardLimit = 64ULL * 1024 * 1024;

// For example, value 0x0102 with 2 bytes appends 0x02 and then 0x01; bits above bytes * 8 are
// dropped.
void putLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

// Reads from the highest byte down, so the first byte lands lowest. The caller must make sure at +
// count fits in `bytes`, and parseChunkIndex checks this before each read.
std::uint64_t getLittle(std::string_view bytes, std::size_t at, int count) {
    std::uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return value;
}

bool parametersUsable(const ChunkingParameters& parameters) {
    return parameters.minimum >= kSmallestChunkLimit && parameters.minimum <= parameters.average &&
           parameters.average <= parameters.maximum && parameters.maximum <= kLargestChunkLimit &&
           std::has_single_bit(parameters.average);
}

bool blockSizeUsable(std::uint32_t blockSize, const ChunkingParameters& parameters) {
    return blockSize >= kSmallestChunkLimit && blockSize <= parameters.maximum && std::has_single_bit(blockSize);
}

}  // namespace

// Keeps the low 32 bits of the 64-bit XXH3, which fill the 4-byte block hash slots.
std::uint32_t blockHashOf(const void* data, std::size_t length) {
    return static_cast<std::uint32_t>(XXH3_64bits(data, length));
}

// The canonical form has the same byte order on every host, so stored hashes compare equal across
// machines.
ChunkHash chunkHashOf(const void* data, std::size_t length) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, length));
    ChunkHash hash;
    std::memcpy(hash.data(), canonical.digest, hash.size());
    return hash;
}

std::string serializeChunkIndex(const ChunkIndex& index) {
    const bool blocks = index.blockSize != 0;
    std::string out;
    out.reserve(kChunkIndexBlockHeaderSize + index.chunks.size() * kChunkIndexEntrySize +
                index.blockHashes.size() * kBlockHashSize + kChunkIndexTrailerSize);
    out.append(kMagic, sizeof kMagic);
    putLittle(out, blocks ? kChunkIndexBlockFormat : kChunkIndexFormat, 2);
    putLittle(out, 0, 2);
    putLittle(out, index.parameters.minimum, 4);
    putLittle(out, index.parameters.average, 4);
    putLittle(out, index.parameters.maximum, 4);
    putLittle(out, index.fileSize, 8);
    putLittle(out, index.fileHash, 8);
    putLittle(out, index.chunks.size(), 8);
    if (blocks) {
        putLittle(out, index.blockSize, 4);
        putLittle(out, 0, 4);
    }
    // Block hashes are used up in chunk order, blocksOf(length, blockSize) per chunk, so
    // blockHashes must hold at least that many in total.
    std::size_t nextBlock = 0;
    for (const ChunkEntry& chunk : index.chunks) {
        putLittle(out, chunk.length, 4);
        out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
        if (!blocks) continue;
        for (std::uint64_t block = blocksOf(chunk.length, index.blockSize); block > 0; --block) {
            putLittle(out, index.blockHashes[nextBlock++], 4);
        }
    }
    // parseChunkIndex recomputes this checksum, with the same seed 0, over every byte before it.
    putLittle(out, XXH64(out.data(), out.size(), 0), 8);
    return out;
}

std::optional<ChunkIndex> parseChunkIndex(std::string_view bytes, std::string& error) {
    // The first check uses the plain header, so the signature and format can be read safely. The
    // second, once the format is known, covers the longer block header.
    if (bytes.size() < kChunkIndexHeaderSize + kChunkIndexTrailerSize) {
        error = fmt::format("chunk index is truncated ({} bytes)", bytes.size());
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = "chunk index has no valid signature";
        return std::nullopt;
    }
    const std::uint64_t format = getLittle(bytes, 4, 2);
    const bool blocks = format == kChunkIndexBlockFormat;
    // Bytes 6 and 7 are reserved and must be zero; the 4 bytes after the block size are treated
    // the same way.
    if ((format != kChunkIndexFormat && !blocks) || getLittle(bytes, 6, 2) != 0) {
        error = fmt::format("chunk index format {} is not supported", format);
        return std::nullopt;
    }
    const std::size_t headerSize = blocks ? kChunkIndexBlockHeaderSize : kChunkIndexHeaderSize;
    if (bytes.size() < headerSize + kChunkIndexTrailerSize) {
        error = fmt::format("chunk index is truncated ({} bytes)", bytes.size());
        return std::nullopt;
    }
    ChunkIndex index;
    index.parameters = {static_cast<std::uint32_t>(getLittle(bytes, 8, 4)),
                        static_cast<std::uint32_t>(getLittle(bytes, 12, 4)),
                        static_cast<std::uint32_t>(getLittle(bytes, 16, 4))};
    if (!parametersUsable(index.parameters)) {
        error = fmt::format("chunk index has unusable chunk sizes {}/{}/{}", index.parameters.minimum,
                            index.parameters.average, index.parameters.maximum);
        return std::nullopt;
    }
    index.fileSize = getLittle(bytes, 20, 8);
    index.fileHash = getLittle(bytes, 28, 8);
    const std::uint64_t count = getLittle(bytes, 36, 8);
    if (blocks) {
        index.blockSize = static_cast<std::uint32_t>(getLittle(bytes, 44, 4));
        if (!blockSizeUsable(index.blockSize, index.parameters) || getLittle(bytes, 48, 4) != 0) {
            error = fmt::format("chunk index has an unusable block size {}", index.blockSize);
            return std::nullopt;
        }
    }
    // Every entry takes at least its fixed part (and one block hash in format 2), so the bytes
    // present bound the count; checked by division so that a count in the billions cannot overflow
    // into a match. Format 1 entries have one size, so there the count must fit exactly.
    const std::size_t trailerAt = bytes.size() - kChunkIndexTrailerSize;
    const std::size_t body = trailerAt - headerSize;
    const bool countFits = blocks ? count <= body / (kChunkIndexEntrySize + kBlockHashSize)
                                  : body % kChunkIndexEntrySize == 0 && count == body / kChunkIndexEntrySize;
    if (!countFits) {
        error = fmt::format("chunk index claims {} chunks but holds {} bytes of entries", count, body);
        return std::nullopt;
    }
    if (XXH64(bytes.data(), trailerAt, 0) != getLittle(bytes, trailerAt, 8)) {
        error = "chunk index checksum does not match";
        return std::nullopt;
    }
    // Every chunk but the last is at least the minimum, so the count is bounded by the file size.
    if (count > index.fileSize / index.parameters.minimum + 1 || (count == 0) != (index.fileSize == 0)) {
        error = fmt::format("chunk index has {} chunks for {} bytes", count, index.fileSize);
        return std::nullopt;
    }

    index.chunks.resize(static_cast<std::size_t>(count));
    // The bytes not taken by the fixed entry parts bound how many block hashes can follow.
    if (blocks) index.blockHashes.reserve((body - count * kChunkIndexEntrySize) / kBlockHashSize);
    std::uint64_t total = 0;
    std::size_t at = headerSize;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        // Guards each entry read against running into the trailer.
        if (trailerAt - at < kChunkIndexEntrySize) {
            error = fmt::format("chunk index ends inside entry {}", i);
            return std::nullopt;
        }
        ChunkEntry& chunk = index.chunks[i];
        chunk.length = static_cast<std::uint32_t>(getLittle(bytes, at, 4));
        std::memcpy(chunk.hash.data(), bytes.data() + at + 4, chunk.hash.size());
        at += kChunkIndexEntrySize;
        const bool last = i + 1 == index.chunks.size();
        // Only the last chunk may be shorter than the minimum; no chunk may be empty or longer
        // than the maximum.
        if (chunk.length == 0 || chunk.length > index.parameters.maximum ||
            (!last && chunk.length < index.parameters.minimum)) {
            error = fmt::format("chunk index entry {} has an invalid length {}", i, chunk.length);
            return std::nullopt;
        }
        total += chunk.length;  // at most count * 16 MiB: no overflow
        if (!blocks) continue;
        const std::uint64_t blockCount = blocksOf(chunk.length, index.blockSize);
        // Compared by division, so the product of blockCount and the hash size is never formed and
        // cannot overflow.
        if ((trailerAt - at) / kBlockHashSize < blockCount) {
            error = fmt::format("chunk index ends inside the block hashes of entry {}", i);
            return std::nullopt;
        }
        for (std::uint64_t block = 0; block < blockCount; ++block, at += kBlockHashSize) {
            index.blockHashes.push_back(static_cast<std::uint32_t>(getLittle(bytes, at, 4)));
        }
    }
    // The block format's count check is only an upper bound, so leftover bytes before the trailer
    // are caught here.
    if (at != trailerAt) {
        error = fmt::format("chunk index holds {} bytes after its last entry", trailerAt - at);
        return std::nullopt;
    }
    if (total != index.fileSize) {
        error = fmt::format("chunk index lengths add up to {} instead of {} bytes", total, index.fileSize);
        return std::nullopt;
    }
    return index;
}

// A file shorter than kSmallestChunkLimit gives pieces = 1, so its limit is the block header, the
// trailer and one entry with two block hashes.
std::uint64_t chunkIndexSizeLimit(std::uint64_t fileSize) {
    // Chunks and blocks are at least kSmallestChunkLimit long, but each chunk's last block may be
    // shorter: at most one block hash per such size plus one per chunk.
    const std::uint64_t pieces = fileSize / kSmallestChunkLimit + 1;
    const std::uint64_t most = kChunkIndexBlockHeaderSize + kChunkIndexTrailerSize +
                               pieces * (kChunkIndexEntrySize + 2 * kBlockHashSize);
    // Capped at 64 MiB however large the file is.
    return std::min(most, kIndexHardLimit);
}

}  // namespace quenra::patch
