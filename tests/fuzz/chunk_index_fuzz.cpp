// Chunk indexes fetched from the CDN: whatever the bytes, the parser answers without reading past
// them or allocating more than they can describe, and what it accepts is exactly one index.
#include <xxhash.h>

#include <algorithm>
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
    std::uint64_t blocks = 0;
    for (const patch::ChunkEntry& chunk : index->chunks) {
        blocks += index->blockSize == 0 ? 0 : patch::blocksOf(chunk.length, index->blockSize);
    }
    fuzz::require(blocks == index->blockHashes.size(), "one block hash per block, none without a block size");
    fuzz::require(patch::serializeChunkIndex(*index) == bytes, "an accepted index is written back byte for byte");
    fuzz::require(bytes.size() <= patch::chunkIndexSizeLimit(index->fileSize),
                  "an accepted index fits the fetch limit of its file");
    // Against itself every chunk is local: nothing to fetch.
    fuzz::require(patch::planDelta(*index, *index).fetchBytes == 0, "a file needs nothing from itself");
    // Against a local file of zeros of the same size, the refined plan still rebuilds exactly the
    // file's bytes and reads only inside the local file.
    patch::DeltaPlan plan = patch::planDelta(*index, patch::ChunkIndex{});
    patch::refineDelta(plan, *index, index->fileSize, [&](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        fuzz::require(offset <= index->fileSize && length <= index->fileSize - offset, "reads stay in the local file");
        std::fill(out, out + length, std::uint8_t{0});
        return true;
    });
    std::uint64_t planned = 0;
    for (const patch::DeltaStep& step : plan.steps) planned += step.length;
    fuzz::require(planned == index->fileSize && plan.fetchBytes <= index->fileSize, "the plan covers the file once");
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
