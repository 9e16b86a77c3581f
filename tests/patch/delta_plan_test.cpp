/*
 * Tests that delta plans rebuild a wanted file from a local copy plus fetched bytes. planDelta
 * matches chunk hashes of the wanted index against the local index and yields ordered steps. Each
 * step either copies a local range or fetches the next bytes of the new file, and the plan keeps
 * totals for fetched bytes and ranges. isDeltaWorthwhile and isInPlacePlan judge a finished plan.
 * refineDelta then reads the old file through a LocalBytesReader and uses the wanted index's block
 * hashes to shrink the fetched steps. rebuild replays the steps to check the result byte for byte.
 */
#include "patch/delta_plan.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "patch/content_chunker.h"
#include "support/random_bytes.h"

namespace quenra::patch {
namespace {

// An index whose chunks are named by letters: "abc" holds chunks a, b and c of `length` bytes each.
ChunkIndex indexOf(const std::string& names, std::uint32_t length = 10'000) {
    ChunkIndex index;
    index.parameters = kDefaultChunking;
    for (char name : names) {
        // Each chunk's hash is the hash of its one letter, so equal letters match and every chunk
        // starts at a multiple of `length`; "abc" gives offsets 0, 10'000 and 20'000 and a
        // fileSize of 30'000.
        index.chunks.push_back({length, chunkHashOf(&name, 1)});
        index.fileSize += length;
    }
    return index;
}

TEST(DeltaPlanTest, StepsMergeRunsOfMissingChunksAndContiguousCopies) {
    struct Case {
        const char* wanted;
        const char* local;
        std::vector<DeltaStep> steps;
        std::uint64_t ranges;
    };
    // In "axyd" against "abcd", the missing x and y form one 20'000-byte fetch and one range,
    // while d is copied from 30'000; sourceOffset is only compared for local steps.
    const Case cases[] = {
        {"abcd", "abcd", {{true, 0, 40'000}}, 0},
        {"axyd", "abcd", {{true, 0, 10'000}, {false, 0, 20'000}, {true, 30'000, 10'000}}, 1},
        {"xyz", "abc", {{false, 0, 30'000}}, 1},
        // Moved pieces are copied from where they are; out of order they cannot merge.
        {"cdab", "abcd", {{true, 20'000, 20'000}, {true, 0, 20'000}}, 0},
        {"axbyc", "abc", {{true, 0, 10'000}, {false, 0, 10'000}, {true, 10'000, 10'000}, {false, 0, 10'000},
                          {true, 20'000, 10'000}}, 2},
        // A repeated chunk is copied from its first place each time.
        {"aa", "ba", {{true, 10'000, 10'000}, {true, 10'000, 10'000}}, 0},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.wanted);
        const DeltaPlan plan = planDelta(indexOf(scenario.wanted), indexOf(scenario.local));
        ASSERT_EQ(plan.steps.size(), scenario.steps.size());
        std::uint64_t fetched = 0;
        for (std::size_t i = 0; i < plan.steps.size(); ++i) {
            EXPECT_EQ(plan.steps[i].local, scenario.steps[i].local) << i;
            EXPECT_EQ(plan.steps[i].length, scenario.steps[i].length) << i;
            if (plan.steps[i].local) {
                EXPECT_EQ(plan.steps[i].sourceOffset, scenario.steps[i].sourceOffset) << i;
            } else {
                fetched += plan.steps[i].length;
            }
        }
        // fetchBytes must equal the sum of the fetched steps' lengths in every case.
        EXPECT_EQ(plan.fetchBytes, fetched);
        EXPECT_EQ(plan.rangeCount, scenario.ranges);
    }
}

TEST(DeltaPlanTest, ADeltaIsWorthwhileUpToEightyPercentOfTheFile) {
    const std::uint64_t huge = ~std::uint64_t{0};
    // The pair 80 and 81 of 100 pins the boundary: fetching exactly 80 percent still counts as
    // worthwhile.
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 80, .rangeCount = 1}, 100));
    EXPECT_FALSE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 81, .rangeCount = 1}, 100));
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 0, .rangeCount = 0}, 0));
    // No overflow for the largest sizes.
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = huge / 10 * 8 - 100, .rangeCount = 1}, huge));
    // Ninety percent of the largest size must fail, so the percentage must not wrap around at this
    // size.
    EXPECT_FALSE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = huge / 10 * 9, .rangeCount = 1}, huge));
}

TEST(DeltaPlanTest, OnlyPlansThatOverwriteRangesWhereTheyLiePatchInPlace) {
    struct Case {
        const char* name;
        std::vector<DeltaStep> steps;
        std::uint64_t localSize;
        bool inPlace;
    };
    // In the first case each copy's sourceOffset equals its position in the new file (0, then 120
    // after 100 + 20), and both sizes are 210. The moved case copies from 150 into position 100.
    const Case cases[] = {
        {"overwrites between copies from the same place",
         {{true, 0, 100}, {false, 0, 20}, {true, 120, 80}, {false, 0, 10}}, 210, true},
        {"all fetched", {{false, 0, 50}}, 50, true},
        {"a copy from elsewhere (moved bytes)", {{true, 0, 100}, {true, 150, 50}}, 200, false},
        {"a longer local file", {{true, 0, 100}}, 120, false},
        {"a shorter local file", {{true, 0, 80}, {false, 0, 20}}, 80, false},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        std::uint64_t newSize = 0;
        for (const DeltaStep& step : scenario.steps) newSize += step.length;
        // The fetch totals are left at zero; these cases vary only the steps and the two sizes.
        const DeltaPlan plan{.steps = scenario.steps, .fetchBytes = 0, .rangeCount = 0};
        EXPECT_EQ(isInPlacePlan(plan, scenario.localSize, newSize), scenario.inPlace);
    }
}

// The index a publisher writes for `bytes`, block hashes included when `blockSize` is not 0.
ChunkIndex chunked(const std::string& bytes, std::uint32_t blockSize) {
    ChunkIndex index;
    index.parameters = kDefaultChunking;
    index.blockSize = blockSize;
    index.fileSize = bytes.size();
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t at = 0; at < bytes.size();) {
        // Chunk boundaries come from the content, so an insertion shifts later bytes without
        // changing the later chunks' hashes.
        const std::size_t length = nextChunkLength(data + at, bytes.size() - at, index.parameters);
        index.chunks.push_back({static_cast<std::uint32_t>(length), chunkHashOf(data + at, length)});
        // Blocks restart at each chunk's start, and the last block of a chunk is cut short; a
        // 10-byte chunk with blockSize 4 gives blocks of 4, 4 and 2.
        for (std::size_t block = 0; blockSize != 0 && block < length; block += blockSize) {
            index.blockHashes.push_back(blockHashOf(data + at + block, std::min<std::size_t>(blockSize, length - block)));
        }
        at += length;
    }
    return index;
}

// Builds the new file the way the download does: copies from the old one, the rest from the new.
std::string rebuild(const DeltaPlan& plan, const std::string& old, const std::string& wanted) {
    std::string out;
    for (const DeltaStep& step : plan.steps) {
        // A fetched step takes the wanted bytes at the current output length, because steps fill
        // the new file in order.
        out += step.local ? old.substr(step.sourceOffset, step.length) : wanted.substr(out.size(), step.length);
    }
    return out;
}

LocalBytesReader readerOf(const std::string& old) {
    // The reader keeps a reference to `old`, so the string must outlive the reader.
    return [&old](std::uint64_t offset, std::size_t length, std::uint8_t* out) {
        // Written as a subtraction so that offset + length cannot overflow; a read past the end
        // returns false.
        if (offset > old.size() || length > old.size() - offset) return false;
        std::memcpy(out, old.data() + offset, length);
        return true;
    };
}

TEST(DeltaPlanTest, BlockHashesNarrowEveryEditToTheBlocksAroundIt) {
    // Each edit uses its own seed, so its new bytes are unlikely to match the old file by chance.
    const std::string old = test::randomBytes(3 * 1024 * 1024, 5);
    struct Case {
        const char* name;
        std::function<std::string()> edit;
        std::uint64_t changed;  // new bytes that the old file does not hold
        std::uint64_t ranges;
    };
    const Case cases[] = {
        {"overwrite", [&] { std::string b = old; b.replace(1'000'000, 1'000, test::randomBytes(1'000, 6)); return b; },
         1'000, 1},
        {"insertion", [&] { return old.substr(0, 700'000) + test::randomBytes(5'000, 7) + old.substr(700'000); },
         5'000, 1},
        {"deletion", [&] { return old.substr(0, 1'500'000) + old.substr(1'600'000); }, 0, 1},
        {"edit at the very start", [&] { return test::randomBytes(3'000, 8) + old.substr(3'000); }, 3'000, 1},
        {"appended tail", [&] { return old + test::randomBytes(20'000, 9); }, 20'000, 1},
        {"truncated", [&] { return old.substr(0, 2'000'000); }, 0, 0},
        {"two edits", [&] {
             std::string b = old;
             b.replace(400'000, 100, test::randomBytes(100, 10));
             b.replace(2'400'000, 100, test::randomBytes(100, 11));
             return b;
         }, 200, 2},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const std::string wanted = scenario.edit();
        const ChunkIndex wantedIndex = chunked(wanted, kDefaultBlockSize);
        // Only the wanted index carries block hashes; the local side is read as bytes by
        // refineDelta.
        DeltaPlan plan = planDelta(wantedIndex, chunked(old, 0));
        const std::uint64_t chunkFetch = plan.fetchBytes;
        refineDelta(plan, wantedIndex, old.size(), readerOf(old));
        EXPECT_EQ(rebuild(plan, old, wanted), wanted);
        EXPECT_GE(plan.fetchBytes, scenario.changed);
        // Aligning to blocks may add up to one block on each side of every edited range; with
        // "truncated", both figures are 0, so nothing may be fetched.
        EXPECT_LE(plan.fetchBytes, scenario.changed + scenario.ranges * 2 * kDefaultBlockSize);
        // Refining may only shrink what the chunk plan would fetch.
        EXPECT_LE(plan.fetchBytes, chunkFetch);
        EXPECT_EQ(plan.rangeCount, scenario.ranges);
        std::uint64_t fetched = 0;
        for (const DeltaStep& step : plan.steps) fetched += step.local ? 0 : step.length;
        EXPECT_EQ(plan.fetchBytes, fetched);
    }
}

TEST(DeltaPlanTest, WithoutBlockHashesOrLocalBytesThePlanStaysAsItIs) {
    const std::string old = test::randomBytes(1024 * 1024, 12);
    std::string wanted = old;
    wanted.replace(500'000, 10, "0123456789");
    const ChunkIndex local = chunked(old, 0);
    // Every read fails, so refineDelta cannot confirm any local bytes.
    const LocalBytesReader unreadable = [](std::uint64_t, std::size_t, std::uint8_t*) { return false; };
    struct Case {
        const char* name;
        ChunkIndex wanted;
        LocalBytesReader read;
    };
    const Case cases[] = {
        {"index without block hashes", chunked(wanted, 0), readerOf(old)},
        {"local file unreadable", chunked(wanted, kDefaultBlockSize), unreadable},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const DeltaPlan before = planDelta(scenario.wanted, local);
        DeltaPlan plan = before;
        refineDelta(plan, scenario.wanted, old.size(), scenario.read);
        // In both cases the refined plan keeps the fetch size and step count of the chunk plan and
        // still rebuilds the file.
        EXPECT_EQ(plan.fetchBytes, before.fetchBytes);
        EXPECT_EQ(plan.steps.size(), before.steps.size());
        EXPECT_EQ(rebuild(plan, old, wanted), wanted);
    }
}

}  // namespace
}  // namespace quenra::patch
