/*
 * Cuts a byte stream into content-defined chunks with a gear rolling hash, hashing each chunk, and
 * each block of a chunk when a block size is set. chunkStream keeps a per-thread buffer holding at
 * least a maximum-size chunk ahead of the cut point and asks nextChunkLength where each cut falls.
 * chunkFile and chunkReadStream feed it the file sequentially and fold every read block into a
 * whole-file XXH64. chunkLocalCopy instead splits the file into byte ranges, chunks each through
 * chunkPiece with no observer and no block size, and joins the chunk lists in file order, leaving
 * fileHash at 0.
 */
#include "patch/content_chunker.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <span>
#include <vector>

#include <xxhash.h>

#include "patch/file_pieces.h"
#include "platform/file_calls.h"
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

// Evaluated at compile time from the fixed seed, so every build places the same cuts in the same
// bytes.
constexpr std::array<std::uint64_t, 256> kGear = makeGearTable();

// The top bits of the rolling hash depend on the most recent bytes only (up to 64), so the masks
// take their bits from the top.
constexpr std::uint64_t topBits(int count) { return count <= 0 ? 0 : ~std::uint64_t{0} << (64 - count); }

// The buffer is this plus the maximum chunk size, so a refill reads up to 8 MiB beyond the
// carried-over tail.
constexpr std::size_t kReadBlock = 8 * 1024 * 1024;

}  // namespace

// With the 64 KiB default average, averageBits is 16. The strict mask needs the top 18 bits zero
// and the loose mask the top 14. Cuts are therefore rarer before the average and likelier after
// it, and the maximum caps the rest. The earliest possible cut gives minimum + 1 bytes.
std::size_t nextChunkLength(const std::uint8_t* data, std::size_t length, const ChunkingParameters& parameters) {
    // Nothing to choose: the remaining bytes form one final chunk.
    if (length <= parameters.minimum) return length;
    const int averageBits = std::countr_zero(parameters.average);
    const std::uint64_t strictMask = topBits(averageBits + 2);
    const std::uint64_t looseMask = topBits(averageBits - 2);
    // For 100 KiB remaining with a 256 KiB maximum, end is 100 KiB and normal is 64 KiB.
    const std::size_t end = std::min<std::size_t>(length, parameters.maximum);
    const std::size_t normal = std::min<std::size_t>(end, parameters.average);
    std::uint64_t hash = 0;
    // Hashing starts at the minimum from 0, so bytes before the minimum never affect the cut.
    std::size_t at = parameters.minimum;
    for (; at < normal; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        // The byte that completes the match is the chunk's last byte.
        if ((hash & strictMask) == 0) return at + 1;
    }
    for (; at < end; ++at) {
        hash = (hash << 1) + kGear[data[at]];
        if ((hash & looseMask) == 0) return at + 1;
    }
    // No match before the maximum or the end of the input: cut there.
    return end;
}

namespace {

// One read buffer per thread, kept from file to file: zeroing and faulting in 8 MiB afresh for
// each file cost a tenth of a publish.
std::span<std::uint8_t> threadReadBuffer(std::size_t size) {
    thread_local std::unique_ptr<std::uint8_t[]> buffer;
    thread_local std::size_t capacity = 0;
    // The buffer only grows. The span has the requested size even when the capacity is larger, and
    // its bytes start uninitialised.
    if (capacity < size) {
        buffer = std::make_unique_for_overwrite<std::uint8_t[]>(size);
        capacity = size;
    }
    return {buffer.get(), size};
}

// Cuts and hashes everything `read` yields into `index`; shows each block read to `observe`
// (`observe(data, length)` returns false to stop with its `error`). `read(into, most)` returns the
// bytes it placed, 0 at the end, nothing on a read error.
template <typename Read, typename Observe>
bool chunkStream(Read&& read, ChunkIndex& index, Observe&& observe, std::string& error) {
    const ChunkingParameters& parameters = index.parameters;
    // The buffer always holds a whole maximum-size chunk ahead of the cut point, unless the input
    // ends first.
    const std::span<std::uint8_t> buffer = threadReadBuffer(kReadBlock + parameters.maximum);
    // begin is the current cut point, and filled is the end of the valid bytes.
    std::size_t begin = 0;
    std::size_t filled = 0;
    bool atEnd = false;
    for (;;) {
        // Refills only when less than a maximum chunk lies ahead. The unconsumed tail moves to the
        // front first, so the whole buffer is free behind it.
        if (!atEnd && filled - begin < parameters.maximum) {
            std::memmove(buffer.data(), buffer.data() + begin, filled - begin);
            filled -= begin;
            begin = 0;
            while (filled < buffer.size()) {
                const std::optional<std::size_t> got = read(buffer.data() + filled, buffer.size() - filled);
                if (!got) {
                    error = "cannot read the file";
                    return false;
                }
                if (*got == 0) break;
                // The observer sees every byte exactly once, in file order, before any of it is
                // chunked.
                if (!observe(buffer.data() + filled, *got)) return false;
                filled += *got;
            }
            // A read returning 0 before the buffer fills marks the end. After that the remaining
            // bytes are chunked without further reads.
            atEnd = filled < buffer.size();
        }
        // Reached only after the input ended. Empty input gives an index with no chunks.
        if (begin == filled) return true;
        const std::size_t length = nextChunkLength(buffer.data() + begin, filled - begin, parameters);
        index.chunks.push_back({static_cast<std::uint32_t>(length), chunkHashOf(buffer.data() + begin, length)});
        // Blocks start at the chunk's start. A 20000-byte chunk with 8192-byte blocks yields
        // blocks of 8192, 8192 and 3616 bytes.
        for (std::size_t block = 0; index.blockSize != 0 && block < length; block += index.blockSize) {
            index.blockHashes.push_back(blockHashOf(buffer.data() + begin + block,
                                                    std::min<std::size_t>(index.blockSize, length - block)));
        }
        index.fileSize += length;
        begin += length;
    }
}

// Chunks `length` bytes of `file` from `first` on; the piece's own start and end count as cuts.
bool chunkPiece(const std::filesystem::path& file, std::uint64_t first, std::uint64_t length, ChunkIndex& piece,
                std::string& error) {
    std::ifstream stream(platform::fsx::streamPath(file), std::ios::binary);
    // A failed open leaves the stream failed through the seek too, so the one check covers both.
    stream.seekg(static_cast<std::streamoff>(first));
    if (!stream) {
        error = "cannot open the file for reading";
        return false;
    }
    std::uint64_t left = length;
    const auto read = [&](std::uint8_t* into, std::size_t most) -> std::optional<std::size_t> {
        // Capped by `left`: once the piece is used up, reads return 0 and chunkStream ends at the
        // piece's border.
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(most, left));
        stream.read(reinterpret_cast<char*>(into), want);
        if (stream.bad()) return std::nullopt;
        const auto got = static_cast<std::size_t>(stream.gcount());
        left -= got;
        return got;
    };
    // A piece index carries no block size, so no block hashes are computed, and no observer means
    // no whole-file hash.
    return chunkStream(read, piece, [](const std::uint8_t*, std::size_t) { return true; }, error);
}

}  // namespace

std::optional<ChunkIndex> chunkFile(const std::filesystem::path& file, const ChunkingParameters& parameters,
                                    std::string& error, std::uint32_t blockSize) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(platform::openFile(file, "rb"), &std::fclose);
    if (!stream) {
        error = "cannot open the file for reading";
        return std::nullopt;
    }
    const auto read = [&](std::uint8_t* into, std::size_t most) -> std::optional<std::size_t> {
        const std::size_t got = std::fread(into, 1, most, stream.get());
        // fread returns 0 both at end of file and on error; ferror tells them apart.
        if (got == 0 && std::ferror(stream.get())) return std::nullopt;
        return got;
    };
    return chunkReadStream(read, parameters, blockSize, {}, error);
}

std::optional<ChunkIndex> chunkReadStream(const StreamRead& read, const ChunkingParameters& parameters,
                                          std::uint32_t blockSize, const ReadObserver& observe, std::string& error) {
    // Seed 0 matches the file hash the index format records.
    std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), &XXH64_freeState);
    if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) {
        error = "cannot create a hash state";
        return std::nullopt;
    }
    ChunkIndex index;
    index.parameters = parameters;
    index.blockSize = blockSize;
    // Hashes each read block into the whole-file state, then hands it to the caller's observer
    // when there is one.
    const auto hashAndShow = [&](const std::uint8_t* data, std::size_t length) {
        if (XXH64_update(state.get(), data, length) == XXH_ERROR) {
            error = "cannot hash the file";
            return false;
        }
        return !observe || observe(data, length, error);
    };
    if (!chunkStream(read, index, hashAndShow, error)) return std::nullopt;
    index.fileHash = XXH64_digest(state.get());
    return index;
}

std::optional<ChunkIndex> chunkLocalCopy(const std::filesystem::path& file, const ChunkingParameters& parameters,
                                         std::string& error) {
    std::error_code sizeError;
    const std::uint64_t size = platform::fsx::file_size(file, sizeError);
    if (sizeError) {
        error = "cannot open the file for reading";
        return std::nullopt;
    }
    const std::size_t pieceCount = pieceCountFor(size);
    std::vector<ChunkIndex> pieces(pieceCount, ChunkIndex{.parameters = parameters});
    std::vector<std::string> errors(pieceCount);
    // Kept as char rather than bool, since vector<bool> packs flags into shared words that pieces
    // finishing together would both write.
    std::vector<char> done(pieceCount, 0);
    const auto chunkOne = [&](std::size_t i) {
        // With size 10 and 3 pieces, the pieces start at 0, 3 and 6, and the last one takes the
        // remainder, bytes 6 to 10.
        const std::uint64_t first = size / pieceCount * i;
        const std::uint64_t last = i + 1 == pieceCount ? size : size / pieceCount * (i + 1);
        done[i] = chunkPiece(file, first, last - first, pieces[i], errors[i]) ? 1 : 0;
    };
    runPieces(pieceCount, chunkOne);
    ChunkIndex index{.parameters = parameters};
    // Pieces are joined in file order. The first failed piece decides the error and discards all
    // the others' work.
    for (std::size_t i = 0; i < pieceCount; ++i) {
        if (!done[i]) {
            error = errors[i];
            return std::nullopt;
        }
        index.fileSize += pieces[i].fileSize;
        index.chunks.insert(index.chunks.end(), pieces[i].chunks.begin(), pieces[i].chunks.end());
    }
    return index;
}

}  // namespace quenra::patch
