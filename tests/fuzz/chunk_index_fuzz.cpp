// Chunk indexes fetched from the CDN: whatever the bytes, the parser answers without reading past
// them or allocating more than they can describe, and what it accepts is exactly one index.
#include "fuzz_support.h"
#include "patch/chunk_index.h"
#include "patch/delta_plan.h"

using namespace quenra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes = fuzz::asText(data, size);
    std::string error;
    const std::optional<patch::ChunkIndex> index = patch::parseChunkIndex(bytes, error);
    fuzz::require(index.has_value() == error.empty(), "a refusal says why, an acceptance says nothing");
    if (!index) return 0;

    std::uint64_t total = 0;
    for (const patch::ChunkEntry& chunk : index->chunks) {
        fuzz::require(chunk.length > 0 && chunk.length <= index->parameters.maximum, "chunk length within limits");
        total += chunk.length;
    }
    fuzz::require(total == index->fileSize, "the lengths add up to the file size");
    fuzz::require(patch::serializeChunkIndex(*index) == bytes, "an accepted index is written back byte for byte");
    fuzz::require(bytes.size() <= patch::chunkIndexSizeLimit(index->fileSize),
                  "an accepted index fits the fetch limit of its file");
    // Against itself every chunk is local: nothing to fetch.
    fuzz::require(patch::planDelta(*index, *index).fetchBytes == 0, "a file needs nothing from itself");
    return 0;
}
