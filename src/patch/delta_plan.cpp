/*
 * Builds and reshapes delta plans. planDelta matches the new file's chunks to the local file's by
 * strong hash, and planInPlace turns per-chunk flags into a plan. refineDelta then narrows each
 * fetched run block by block: it reads local bytes through a LocalBytesReader and walks the new
 * file's blocks with a BlockCursor. appendStep, like the inline merging in planDelta, joins a step
 * onto one it continues, so rangeCount counts runs of fetches rather than chunks.
 * isDeltaWorthwhile and isInPlacePlan only inspect a finished plan.
 */
#include "patch/delta_plan.h"

#include <cstring>
#include <istream>
#include <optional>
#include <unordered_map>

namespace quenra::patch {

namespace {

struct ChunkHashKey {
    // Buckets by the leading bytes of the strong hash; the map still compares whole ChunkHash
    // values for equality, so this only spreads entries.
    std::size_t operator()(const ChunkHash& hash) const {
        std::size_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);  // already uniformly distributed
        return value;
    }
};

// One block of the new file as the cursor hands it out: its length is blockSize except at a
// chunk's tail, and hash is its entry in blockHashes.
struct Block {
    std::uint64_t offset = 0;  // in the new file
    std::uint32_t length = 0;
    std::uint32_t hash = 0;
};

// Appends a step, merging it into the last one when it continues it.
void appendStep(DeltaPlan& plan, const DeltaStep& step) {
    // Zero-length steps are dropped so they cannot open an empty fetch range or count toward
    // rangeCount.
    if (step.length == 0) return;
    if (!plan.steps.empty()) {
        DeltaStep& last = plan.steps.back();
        // Fetches merge whenever they follow each other, since fetched bytes arrive in order;
        // copies merge only when the source continues, e.g. a copy {100, 50} followed by {150, 20}
        // becomes {100, 70}, while {300, 20} starts a new step.
        if (last.local == step.local && (!step.local || last.sourceOffset + last.length == step.sourceOffset)) {
            last.length += step.length;
            return;
        }
    }
    plan.steps.push_back(step);
    if (!step.local) ++plan.rangeCount;
}

// Walks the blocks of the new file in order, one step's worth at a time.
class BlockCursor {
public:
    explicit BlockCursor(const ChunkIndex& index) : index_(index) {}

    // The blocks of the next `length` bytes, which end on a chunk boundary as every step does.
    std::vector<Block> take(std::uint64_t length, bool wanted) {
        std::vector<Block> blocks;
        const std::uint64_t end = offset_ + length;
        // Takes whole chunks until offset_ reaches end or the index runs out, so a length that
        // stopped inside a chunk would overshoot.
        while (offset_ < end && chunk_ < index_.chunks.size()) {
            const std::uint32_t chunkLength = index_.chunks[chunk_].length;
            // block_ advances even when blocks are not wanted, which keeps it aligned with
            // blockHashes for later steps. A blockSize of 0 would never leave this loop;
            // refineDelta returns before making a cursor in that case. A 10000-byte chunk with
            // blockSize 4096 gives blocks of 4096, 4096 and 1808 bytes.
            for (std::uint64_t at = 0; at < chunkLength; at += index_.blockSize, ++block_) {
                if (wanted) {
                    blocks.push_back({offset_ + at,
                                      static_cast<std::uint32_t>(std::min<std::uint64_t>(index_.blockSize,
                                                                                         chunkLength - at)),
                                      index_.blockHashes[block_]});
                }
            }
            offset_ += chunkLength;
            ++chunk_;
        }
        return blocks;
    }

    std::uint64_t offset() const { return offset_; }

private:
    const ChunkIndex& index_;
    std::size_t chunk_ = 0;
    std::size_t block_ = 0;
    std::uint64_t offset_ = 0;
};

}  // namespace

// For fileSize 1050 the limit is 10 * 80 + 50 * 80 / 100 = 840, the same as 1050 * 80 / 100
// without the large product.
bool isDeltaWorthwhile(const DeltaPlan& plan, std::uint64_t fileSize) {
    // Split so that no size can overflow the product.
    const std::uint64_t limit = fileSize / 100 * kDeltaLimitPercent + fileSize % 100 * kDeltaLimitPercent / 100;
    return plan.fetchBytes <= limit;
}

bool isInPlacePlan(const DeltaPlan& plan, std::uint64_t localSize, std::uint64_t newSize) {
    if (localSize != newSize) return false;
    std::uint64_t offset = 0;
    for (const DeltaStep& step : plan.steps) {
        // A copy must read from the offset it fills in the new file, which is the running sum of
        // the step lengths so far; an empty plan only passes for an empty new file.
        if (step.local && step.sourceOffset != offset) return false;
        offset += step.length;
    }
    return offset == newSize;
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
            // A found chunk extends the previous copy only when its local offset continues it, the
            // same rule as appendStep.
            if (last && last->local && last->sourceOffset + last->length == found->second) {
                last->length += chunk.length;
            } else {
                plan.steps.push_back({true, found->second, chunk.length});
            }
        } else {
            // Every missing chunk counts toward fetchBytes, but only a new run of fetches raises
            // rangeCount.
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

DeltaPlan planInPlace(const ChunkIndex& wanted, const std::vector<bool>& inPlace) {
    DeltaPlan plan;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < wanted.chunks.size(); ++i) {
        const std::uint32_t length = wanted.chunks[i].length;
        // Chunks past the end of inPlace count as not held, so they are fetched.
        const bool local = i < inPlace.size() && inPlace[i];
        // A copy in place reads from its own offset in the new file, which is what isInPlacePlan
        // accepts.
        appendStep(plan, {local, local ? offset : 0, length});
        if (!local) plan.fetchBytes += length;
        offset += length;
    }
    return plan;
}

LocalBytesReader streamBytesReader(std::istream& stream) {
    // Each call seeks first, so the result does not depend on where an earlier read left the
    // stream.
    return [&stream](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        stream.clear();  // an earlier short read must not stick
        stream.seekg(static_cast<std::streamoff>(offset));
        stream.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(length));
        return static_cast<std::size_t>(stream.gcount()) == length;
    };
}

void refineDelta(DeltaPlan& plan, const ChunkIndex& wanted, std::uint64_t localSize, const LocalBytesReader& read) {
    // Without block hashes there is nothing to compare, and a plan with nothing to fetch cannot
    // shrink.
    if (wanted.blockSize == 0 || plan.fetchBytes == 0) return;
    // No block is longer than blockSize, so this buffer holds any block read.
    std::vector<std::uint8_t> buffer(wanted.blockSize);
    const auto matches = [&](const Block& block, std::uint64_t localOffset) {
        // The tests run in this order so that no subtraction wraps before the read: a block must
        // lie wholly inside the local file.
        return localOffset <= localSize && block.length <= localSize - localOffset &&
               read(localOffset, block.length, buffer.data()) && blockHashOf(buffer.data(), block.length) == block.hash;
    };

    DeltaPlan refined;
    BlockCursor cursor(wanted);
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const DeltaStep step = plan.steps[i];
        const std::uint64_t start = cursor.offset();
        // Every step is taken from the cursor, copies included, so its offset and block index
        // track the new file; blocks are only built for fetched steps.
        const std::vector<Block> blocks = cursor.take(step.length, !step.local);
        if (step.local) {
            // Copies go through appendStep so they merge with copies that refining the
            // neighbouring fetch produced.
            appendStep(refined, step);
            continue;
        }
        const std::uint64_t end = start + step.length;

        // From the front: the local bytes after the previous copy, or the local file's start.
        std::optional<std::uint64_t> frontAnchor;
        if (start == 0) {
            frontAnchor = 0;
        } else if (!refined.steps.empty() && refined.steps.back().local) {
            frontAnchor = refined.steps.back().sourceOffset + refined.steps.back().length;
        }
        std::size_t front = 0;
        // A block at new offset o is compared with the local bytes at anchor + (o - start); the
        // scan stops at the first mismatch.
        while (frontAnchor && front < blocks.size() && matches(blocks[front], *frontAnchor + (blocks[front].offset - start))) {
            ++front;
        }
        // From the back: the local bytes before the next copy, or the local file's end.
        std::optional<std::uint64_t> backAnchor;
        // Reads plan rather than refined, since the next step has not been appended yet.
        if (i + 1 < plan.steps.size() && plan.steps[i + 1].local) {
            backAnchor = plan.steps[i + 1].sourceOffset;
        } else if (end == wanted.fileSize) {
            backAnchor = localSize;
        }
        std::size_t back = blocks.size();
        // The first test keeps the anchor minus the distance from wrapping, and back > front keeps
        // blocks matched from the front from being claimed again.
        while (backAnchor && back > front && end - blocks[back - 1].offset <= *backAnchor &&
               matches(blocks[back - 1], *backAnchor - (end - blocks[back - 1].offset))) {
            --back;
        }

        // Example: a fetch from 8192 to 20480 with blockSize 4096 has blocks at 8192, 12288 and
        // 16384. With front 1 and back 2 it becomes a 4096-byte copy at frontAnchor, a fetch of
        // 12288 to 16384 and a 4096-byte copy ending at backAnchor. When every block matches from
        // the front, both bounds are end and nothing is fetched.
        const std::uint64_t fetchFrom = front < blocks.size() ? blocks[front].offset : end;
        const std::uint64_t fetchTo = back < blocks.size() ? blocks[back].offset : end;
        if (front > 0) appendStep(refined, {true, *frontAnchor, fetchFrom - start});
        if (fetchTo > fetchFrom) {
            appendStep(refined, {false, 0, fetchTo - fetchFrom});
            refined.fetchBytes += fetchTo - fetchFrom;
        }
        // The back copy ends exactly at backAnchor, so it starts end - fetchTo bytes before it.
        if (back < blocks.size()) appendStep(refined, {true, *backAnchor - (end - fetchTo), end - fetchTo});
    }
    // fetchBytes and rangeCount of the result count only what is still fetched.
    plan = std::move(refined);
}

}  // namespace quenra::patch
