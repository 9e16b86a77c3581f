#include "patch/content_chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <xxhash.h>

#include "platform/files.h"

namespace quenra::patch {

namespace {

// The gear table is part of the index format: changing it changes every cut, so it comes from a
// fixed seed and never changes within a format version.
constexpr std::array<std::uint64_t, 256> makeGearTable() {
    std::array<std::uint64_t, 256> table{};
    std::uint64_t state = 0x5175656e72614344ULL;  // splitmix64
    for (auto& entry : table) {
        state += 0x9e3779b97f4a7c15ULL;
        std::uint64_t mixed = state;
        mixed = (mixed ^ (mixed >> 30)) * 0xbf58476d1ce4e5b9ULL;
        mixed = (mixed ^ (mixed >> 27)) * 0x94d049bb133111ebULL;
        entry = mixed ^ (mixed >> 31);
    }
    return table;
}

constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// The top bits of the rolling hash depend on the most recent bytes only (up to 64), so the masks
// take their bits from the top.
constexpr std::uint64_t topBits(int count) { return count <= 0 ? 0 : ~std::uint64_t{0} << (64 - count); }

constexpr std::size_t kReadBlock = 8 * 1024 * 1024;

}  // namespace

std::size_t nextChunkLength(const std::uint8_t* data, std::size_t length, const ChunkingParameters& parameters) {
    if (length <= parameters.minimum) return length;
    const int averageBits = std::countr_zero(parameters.average);
    const std::uint64_t strictMask = topBits(averageBits + 2);
    const std::uint64_t looseMask = topBits(averageBits - 2);
    const std::size_t end = std::min<std::size_t>(length, parameters.maximum);
    const std::size_t normal = std::min<std::size_t>(end, parameters.average);
    std::uint64_t hash = 0;
    std::size_t at = parameters.minimum;
    for (; at < normal; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        if ((hash & strictMask) == 0) return at + 1;
    }
    for (; at < end; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        if ((hash & looseMask) == 0) return at + 1;
    }
    return end;
}

std::optional<ChunkIndex> chunkFile(const std::filesystem::path& file, const ChunkingParameters& parameters,
                                    std::string& error, std::uint32_t blockSize) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(platform::openFile(file, "rb"), &std::fclose);
    if (!stream) {
        error = "cannot open the file for reading";
        return std::nullopt;
    }
    std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), &XXH64_freeState);
    if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) {
        error = "cannot create a hash state";
        return std::nullopt;
    }
    ChunkIndex index;
    index.parameters = parameters;
    index.blockSize = blockSize;
    // The buffer always holds a whole maximum-size chunk ahead of the cut point, unless the file
    // ends first.
    std::vector<std::uint8_t> buffer(kReadBlock + parameters.maximum);
    std::size_t begin = 0;
    std::size_t filled = 0;
    bool atEnd = false;
    for (;;) {
        if (!atEnd && filled - begin < parameters.maximum) {
            std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
            filled -= begin;
            begin = 0;
            while (filled < buffer.size()) {
                const std::size_t got = std::fread(buffer.data() + filled, 1, buffer.size() - filled, stream.get());
                if (got == 0) break;
                if (XXH64_update(state.get(), buffer.data() + filled, got) == XXH_ERROR) {
                    error = "cannot hash the file";
                    return std::nullopt;
                }
                filled += got;
            }
            if (std::ferror(stream.get())) {
                error = "cannot read the file";
                return std::nullopt;
            }
            atEnd = filled < buffer.size();
        }
        if (begin == filled) break;
        const std::size_t length = nextChunkLength(buffer.data() + begin, filled - begin, parameters);
        index.chunks.push_back({static_cast<std::uint32_t>(length), chunkHashOf(buffer.data() + begin, length)});
        for (std::size_t block = 0; blockSize != 0 && block < length; block += blockSize) {
            index.blockHashes.push_back(
                blockHashOf(buffer.data() + begin + block, std::min<std::size_t>(blockSize, length - block)));
        }
        index.fileSize += length;
        begin += length;
    }
    index.fileHash = XXH64_digest(state.get());
    return index;
}

}  // namespace quenra::patch
