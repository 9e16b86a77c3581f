/*
 * Connects publishing with the patcher's chunk-index code. It indexes a file just published and
 * checks it against the hashes taken when it was copied, loads an index already in the CDN folder,
 * and estimates how many bytes a delta from a previous index to a new one would fetch.
 */
#include "chunk_indexes.h"

#include <fstream>

#include <fmt/format.h>

#include "cdn_files.h"
#include "patch/content_chunker.h"
#include "patch/delta_plan.h"

namespace quenra::cdn {

std::optional<patch::ChunkIndex> indexPublishedFile(const std::filesystem::path& file, std::uint64_t size,
                                                    std::uint64_t xxh64, std::string& error) {
    std::optional<patch::ChunkIndex> index = patch::chunkFile(file, patch::kDefaultChunking, error, patch::kDefaultBlockSize);
    // Chunking reads the file again; a size or XXH64 that differs from the values taken while it
    // was copied means the bytes changed between the two reads.
    if (index && (index->fileSize != size || index->fileHash != xxh64)) {
        error = "it changed while it was published";
        index.reset();
    }
    return index;
}

std::optional<patch::ChunkIndex> readChunkIndex(const std::filesystem::path& file) {
    std::string error;
    const std::optional<std::string> bytes = readSmallFile(file, error);
    // Read and parse errors are dropped, so an unreadable index counts the same as a missing one.
    if (!bytes) return std::nullopt;
    return patch::parseChunkIndex(*bytes, error);
}

std::uint64_t deltaFetchBytes(const patch::ChunkIndex& wanted, std::uint64_t indexBytes,
                              const patch::ChunkIndex& previous, const std::filesystem::path& previousObject) {
    patch::DeltaPlan plan = patch::planDelta(wanted, previous);
    std::ifstream object(previousObject, std::ios::binary);
    // Without the previous object, the plan stays unrefined and counts whole missing chunks.
    if (object) {
        patch::refineDelta(plan, wanted, previous.fileSize, patch::streamBytesReader(object));
    }
    // The index bytes are counted in both cases, since the player fetches the index whether or not
    // the delta is used.
    return indexBytes + (patch::isDeltaWorthwhile(plan, wanted.fileSize) ? plan.fetchBytes : wanted.fileSize);
}

}  // namespace quenra::cdn
