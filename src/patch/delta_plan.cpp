#include "patch/delta_plan.h"

#include <cstring>
#include <unordered_map>

namespace quenra::patch {

namespace {

struct ChunkHashKey {
    std::size_t operator()(const ChunkHash& hash) const {
        std::size_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);  // already uniformly distributed
        return value;
    }
};

}  // namespace

bool isDeltaWorthwhile(const DeltaPlan& plan, std::uint64_t fileSize) {
    // Split so that no size can overflow the product.
    const std::uint64_t limit = fileSize / 100 * kDeltaLimitPercent + fileSize % 100 * kDeltaLimitPercent / 100;
    return plan.fetchBytes <= limit;
}

DeltaPlan planDelta(const ChunkIndex& wanted, const ChunkIndex& local) {
    std::unordered_map<ChunkHash, std::uint64_t, ChunkHashKey> localOffsets;
    localOffsets.reserve(local.chunks.size());
    std::uint64_t offset = 0;
    for (const ChunkEntry& chunk : local.chunks) {
        localOffsets.emplace(chunk.hash, offset);  // the first copy of a repeated chunk will do
        offset += chunk.length;
    }

    DeltaPlan plan;
    for (const ChunkEntry& chunk : wanted.chunks) {
        const auto found = localOffsets.find(chunk.hash);
        const bool local = found != localOffsets.end();
        DeltaStep* last = plan.steps.empty() ? nullptr : &plan.steps.back();
        if (local) {
            if (last && last->local && last->sourceOffset + last->length == found->second) {
                last->length += chunk.length;
            } else {
                plan.steps.push_back({true, found->second, chunk.length});
            }
        } else {
            plan.fetchBytes += chunk.length;
            if (last && !last->local) {
                last->length += chunk.length;
            } else {
                plan.steps.push_back({false, 0, chunk.length});
                ++plan.rangeCount;
            }
        }
    }
    return plan;
}

}  // namespace quenra::patch
