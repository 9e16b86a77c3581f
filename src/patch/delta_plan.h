#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <vector>

#include "patch/chunk_index.h"

// How to build a new file version from the chunks of the local one: the new file read front to
// back as a list of steps, each either a copy from the local file or a range to fetch. Adjacent
// pieces of one kind are merged, so each run of missing chunks costs one range request.
namespace quenra::patch {

struct DeltaStep {
    bool local = false;            // copy from the local file; otherwise fetch
    std::uint64_t sourceOffset = 0;  // in the local file (copies only)
    std::uint64_t length = 0;
};

struct DeltaPlan {
    std::vector<DeltaStep> steps;  // in the order of the new file; lengths add up to its size
    std::uint64_t fetchBytes = 0;  // bytes the fetched ranges cover
    std::uint64_t rangeCount = 0;
};

// A delta is given up when it would fetch more than this share of the file: the rebuild then costs
// more work than it saves.
inline constexpr std::uint64_t kDeltaLimitPercent = 80;

// Whether fetching `plan`'s ranges beats downloading a file of `fileSize` bytes whole.
bool isDeltaWorthwhile(const DeltaPlan& plan, std::uint64_t fileSize);

// Whether `plan` only overwrites ranges of a local file of `localSize` bytes: the new file is as
// long and every copy takes its bytes from where they already are. Such a plan can patch the local
// file where it lies instead of writing a whole new one.
bool isInPlacePlan(const DeltaPlan& plan, std::uint64_t localSize, std::uint64_t newSize);

// Matches every chunk of `wanted` against the chunks of `local` by strong hash.
DeltaPlan planDelta(const ChunkIndex& wanted, const ChunkIndex& local);

// Copies the chunks of `wanted` that the local file holds in place (`inPlace`, one flag per
// chunk) and fetches the others.
DeltaPlan planInPlace(const ChunkIndex& wanted, const std::vector<bool>& inPlace);

// Reads `length` bytes of the local file at `offset` into `out`; false when it cannot.
using LocalBytesReader = std::function<bool(std::uint64_t offset, std::size_t length, std::uint8_t* out)>;

// A reader over an open binary stream, which must outlive it.
LocalBytesReader streamBytesReader(std::istream& stream);

// Narrows the fetched ranges of `plan` with the block hashes of `wanted` (nothing to do without
// them). An edit rarely fills the chunks around it: the bytes before it in the first missing chunk
// still follow the local bytes copied just before, and the bytes after it in the last one still
// precede the local bytes copied just after. So each fetched range is compared block by block with
// the local file, from its front as a continuation of the copy before it and from its back as the
// lead-in to the copy after it (the file's own start and end count as such copies), and the blocks
// that match become copies. A matching block may in rare cases be a hash collision; the rebuilt
// file's own hash check catches that.
void refineDelta(DeltaPlan& plan, const ChunkIndex& wanted, std::uint64_t localSize, const LocalBytesReader& read);

}  // namespace quenra::patch
