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

void putLittle(std::string& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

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

}  // namespace

ChunkHash chunkHashOf(const void* data, std::size_t length) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, XXH3_128bits(data, length));
    ChunkHash hash;
    std::memcpy(hash.data(), canonical.digest, hash.size());
    return hash;
}

std::string serializeChunkIndex(const ChunkIndex& index) {
    std::string out;
    out.reserve(kChunkIndexHeaderSize + index.chunks.size() * kChunkIndexEntrySize + kChunkIndexTrailerSize);
    out.append(kMagic, sizeof kMagic);
    putLittle(out, kChunkIndexFormat, 2);
    putLittle(out, 0, 2);
    putLittle(out, index.parameters.minimum, 4);
    putLittle(out, index.parameters.average, 4);
    putLittle(out, index.parameters.maximum, 4);
    putLittle(out, index.fileSize, 8);
    putLittle(out, index.fileHash, 8);
    putLittle(out, index.chunks.size(), 8);
    for (const ChunkEntry& chunk : index.chunks) {
        putLittle(out, chunk.length, 4);
        out.append(reinterpret_cast<const char*>(chunk.hash.data()), chunk.hash.size());
    }
    putLittle(out, XXH64(out.data(), out.size(), 0), 8);
    return out;
}

std::optional<ChunkIndex> parseChunkIndex(std::string_view bytes, std::string& error) {
    if (bytes.size() < kChunkIndexHeaderSize + kChunkIndexTrailerSize) {
        error = fmt::format("chunk index is truncated ({} bytes)", bytes.size());
        return std::nullopt;
    }
    if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        error = "chunk index has no valid signature";
        return std::nullopt;
    }
    const std::uint64_t format = getLittle(bytes, 4, 2);
    if (format != kChunkIndexFormat || getLittle(bytes, 6, 2) != 0) {
        error = fmt::format("chunk index format {} is not supported", format);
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
    // The count must describe exactly the bytes present; checked by division so that a count in
    // the billions cannot overflow into a match.
    const std::size_t body = bytes.size() - kChunkIndexHeaderSize - kChunkIndexTrailerSize;
    if (body % kChunkIndexEntrySize != 0 || count != body / kChunkIndexEntrySize) {
        error = fmt::format("chunk index claims {} chunks but holds {} bytes of entries", count, body);
        return std::nullopt;
    }
    const std::size_t trailerAt = bytes.size() - kChunkIndexTrailerSize;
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
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const std::size_t at = kChunkIndexHeaderSize + i * kChunkIndexEntrySize;
        ChunkEntry& chunk = index.chunks[i];
        chunk.length = static_cast<std::uint32_t>(getLittle(bytes, at, 4));
        std::memcpy(chunk.hash.data(), bytes.data() + at + 4, chunk.hash.size());
        const bool last = i + 1 == index.chunks.size();
        if (chunk.length == 0 || chunk.length > index.parameters.maximum ||
            (!last && chunk.length < index.parameters.minimum)) {
            error = fmt::format("chunk index entry {} has an invalid length {}", i, chunk.length);
            return std::nullopt;
        }
        total += chunk.length;  // at most count * 16 MiB: no overflow
    }
    if (total != index.fileSize) {
        error = fmt::format("chunk index lengths add up to {} instead of {} bytes", total, index.fileSize);
        return std::nullopt;
    }
    return index;
}

std::uint64_t chunkIndexSizeLimit(std::uint64_t fileSize) {
    const std::uint64_t most = kChunkIndexHeaderSize + kChunkIndexTrailerSize +
                               (fileSize / kSmallestChunkLimit + 1) * kChunkIndexEntrySize;
    return std::min(most, kIndexHardLimit);
}

}  // namespace quenra::patch
