/*
 * Decides, chunk by chunk, whether a local file already holds a wanted chunk at the offset where
 * that chunk belongs. The chunk list is cut into pieces. Each piece opens its own stream, seeks to
 * its first chunk and reads and hashes its chunks in order into its own vector. A shared flag set
 * by any failing piece makes the others stop at their next chunk. The piece vectors are merged
 * only when no piece gave up.
 */
#include "patch/in_place_chunks.h"

#include <atomic>
#include <fstream>

#include "patch/file_pieces.h"
#include "platform/file_calls.h"

namespace quenra::patch {

namespace {

// Checks chunks [first, last) of `wanted`, which start at `offset` in the file.
bool checkPiece(const std::filesystem::path& file, const ChunkIndex& wanted, std::size_t first, std::size_t last,
                std::uint64_t offset, std::uint64_t longestRun, std::vector<bool>& inPlace,
                std::atomic<bool>& givenUp) {
    std::ifstream stream(platform::fsx::streamPath(file), std::ios::binary);
    if (!stream.is_open()) return false;
    stream.seekg(static_cast<std::streamoff>(offset));
    // Sized for the largest chunk the index parameters allow, since each read fills at most one
    // chunk.
    std::vector<char> buffer(wanted.parameters.maximum);
    std::uint64_t run = 0;
    for (std::size_t i = first; i < last; ++i) {
        if (givenUp.load(std::memory_order_relaxed)) return false;
        const std::uint32_t length = wanted.chunks[i].length;
        stream.read(buffer.data(), length);
        // A short read past the end of the local file counts as not in place; the stream then
        // stays failed, so every later chunk in the piece also misses and the run keeps growing.
        const bool same = stream.gcount() == static_cast<std::streamsize>(length) &&
                          chunkHashOf(buffer.data(), length) == wanted.chunks[i].hash;
        inPlace[i] = same;
        // Only consecutive misses add up, and a match resets the count. With longestRun 100 and
        // three missing chunks of 40 bytes, run goes 40, 80, 120 and the piece gives up. A run
        // that spans two pieces is measured separately in each.
        run = same ? 0 : run + length;
        if (run > longestRun || stream.bad()) return false;
    }
    return true;
}

}  // namespace

std::optional<std::vector<bool>> findChunksInPlace(const std::filesystem::path& file, const ChunkIndex& wanted,
                                                   std::uint64_t longestRun) {
    // std::vector<bool> packs bits, so each piece writes its own vector.
    const std::size_t pieceCount = pieceCountFor(wanted.fileSize);
    std::vector<std::vector<bool>> found(pieceCount, std::vector<bool>(wanted.chunks.size(), false));
    std::atomic<bool> givenUp{false};
    const auto checkOne = [&](std::size_t piece) {
        // Integer division spreads the chunks evenly. For example, 10 chunks in 3 pieces give
        // [0,3), [3,6) and [6,10).
        const std::size_t first = wanted.chunks.size() * piece / pieceCount;
        const std::size_t last = wanted.chunks.size() * (piece + 1) / pieceCount;
        std::uint64_t offset = 0;
        // Chunks lie back to back from offset 0, so a piece starts where the lengths of all
        // earlier chunks end.
        for (std::size_t i = 0; i < first; ++i) offset += wanted.chunks[i].length;
        if (!checkPiece(file, wanted, first, last, offset, longestRun, found[piece], givenUp)) {
            givenUp.store(true, std::memory_order_relaxed);
        }
    };
    runPieces(pieceCount, checkOne);
    // One piece giving up discards the results of all pieces.
    if (givenUp.load()) return std::nullopt;
    std::vector<bool> inPlace(wanted.chunks.size(), false);
    for (std::size_t piece = 0; piece < pieceCount; ++piece) {
        const std::size_t first = wanted.chunks.size() * piece / pieceCount;
        const std::size_t last = wanted.chunks.size() * (piece + 1) / pieceCount;
        // Each piece wrote only its own range of its own vector; the other entries there stay
        // false.
        for (std::size_t i = first; i < last; ++i) inPlace[i] = found[piece][i];
    }
    return inPlace;
}

}  // namespace quenra::patch
