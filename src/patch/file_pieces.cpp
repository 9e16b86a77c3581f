/*
 * Splits work on a large file into pieces. Each piece after the first is handed to a helper
 * thread, and the caller takes piece 0.
 */
#include "patch/file_pieces.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace quenra::patch {

namespace {

// Below this a thread costs more than it saves.
constexpr std::uint64_t kSmallestPiece = 64 * 1024 * 1024;
constexpr std::uint64_t kMostPieces = 4;

}  // namespace

std::size_t pieceCountFor(std::uint64_t bytes) {
    const std::uint64_t cores = std::max(1U, std::thread::hardware_concurrency());
    // For example, a 300 MiB file on 8 cores gives 300/64 = 4, capped at min(8, 4) = 4 pieces; a
    // 10 MiB file gives 0, which is clamped up to 1.
    return static_cast<std::size_t>(std::clamp<std::uint64_t>(bytes / kSmallestPiece, 1, std::min(cores, kMostPieces)));
}

void runPieces(std::size_t count, const std::function<void(std::size_t)>& work) {
    std::vector<platform::Thread> helpers;
    for (std::size_t piece = 1; piece < count; ++piece) {
        try {
            helpers.emplace_back(work, piece);
        } catch (const std::system_error&) {
            work(piece);  // no thread to spare
        }
    }
    // Piece 0 runs only after every helper has been started or run inline; a count of 0 runs
    // nothing.
    if (count > 0) work(0);
}

}  // namespace quenra::patch
