#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// A large local file read in pieces, one per core: reading and hashing it is CPU-bound once it is
// in the page cache, so each core takes a stretch of it.
namespace quenra::patch {

// How many pieces a file of `bytes` is worth: one per core, at most four, none below 64 MiB.
std::size_t pieceCountFor(std::uint64_t bytes);

// Runs `work(piece)` for every piece in [0, count), each on its own thread (the caller takes the
// first); a piece whose thread cannot start runs on the caller's. Returns when all are done.
void runPieces(std::size_t count, const std::function<void(std::size_t)>& work);

}  // namespace quenra::patch
