#include "patch/delta_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace quenra::patch {
namespace {

// An index whose chunks are named by letters: "abc" holds chunks a, b and c of `length` bytes each.
ChunkIndex indexOf(const std::string& names, std::uint32_t length = 10'000) {
    ChunkIndex index;
    index.parameters = kDefaultChunking;
    for (char name : names) {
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
        EXPECT_EQ(plan.fetchBytes, fetched);
        EXPECT_EQ(plan.rangeCount, scenario.ranges);
    }
}

TEST(DeltaPlanTest, ADeltaIsWorthwhileUpToEightyPercentOfTheFile) {
    const std::uint64_t huge = ~std::uint64_t{0};
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 80, .rangeCount = 1}, 100));
    EXPECT_FALSE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 81, .rangeCount = 1}, 100));
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = 0, .rangeCount = 0}, 0));
    // No overflow for the largest sizes.
    EXPECT_TRUE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = huge / 10 * 8 - 100, .rangeCount = 1}, huge));
    EXPECT_FALSE(isDeltaWorthwhile(DeltaPlan{.steps = {}, .fetchBytes = huge / 10 * 9, .rangeCount = 1}, huge));
}

}  // namespace
}  // namespace quenra::patch
