#pragma once

#include <cstdint>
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

// Matches every chunk of `wanted` against the chunks of `local` by strong hash.
DeltaPlan planDelta(const ChunkIndex& wanted, const ChunkIndex& local);

}  // namespace quenra::patch
