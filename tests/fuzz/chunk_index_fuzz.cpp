// Chunk indexes fetched from the CDN: whatever the bytes, the parser answers without reading past
// them or allocating more than they can describe, and what it accepts is exactly one index.
#include <xxhash.h>

#include <string>

#include "fuzz_support.h"
#include "patch/chunk_index.h"
#include "patch/delta_plan.h"

using namespace quenra;

namespace {

void checkIndex(std::string_view bytes) {
    std::string error;
    const std::optional<patch::ChunkIndex> index = patch::parseChunkIndex(bytes, error);
    fuzz::require(index.has_value() == error.empty(), "a refusal says why, an acceptance says nothing");
    if (!index) return;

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
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkIndex(fuzz::asText(data, size));
    // The same bytes with a matching trailing checksum, so that mutations reach the checks behind it.
    if (size >= 8) {
        std::string sealed(fuzz::asText(data, size));
        const std::uint64_t checksum = XXH64(sealed.data(), size - 8, 0);
        for (std::size_t index = 0; index < 8; ++index) {
            sealed[size - 8 + index] = static_cast<char>((checksum >> (8 * index)) & 0xFF);
        }
        checkIndex(sealed);
    }
    return 0;
}
