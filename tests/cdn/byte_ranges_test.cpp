// Working out the answer to a Range request before any byte is sent.
#include "byte_ranges.h"

#include <gtest/gtest.h>

namespace quenra::cdn {
namespace {

struct RangeCase {
    std::vector<std::pair<std::int64_t, std::int64_t>> requested;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> answered;  // first, length; empty: 416
};

TEST(ByteRangesTest, RangesAreClampedToTheFileAndUnsatisfiableOnesDropped) {
    const std::uint64_t size = 1000;
    const std::vector<RangeCase> cases = {
        {{{100, 199}}, {{100, 100}}},
        {{{990, -1}}, {{990, 10}}},
        {{{990, 5000}}, {{990, 10}}},  // ends past the file: the bytes that exist
        {{{0, 999}}, {{0, 1000}}},
        {{{-1, 10}}, {{990, 10}}},    // the last ten bytes
        {{{-1, 5000}}, {{0, 1000}}},  // a suffix longer than the file is all of it
        {{{1000, -1}}, {}},
        {{{1000, 2000}}, {}},
        {{{200, 100}}, {}},
        {{{-1, 0}}, {}},
        {{{0, 9}, {2000, 3000}, {20, 29}}, {{0, 10}, {20, 10}}},
    };
    for (const RangeCase& c : cases) {
        const auto ranges = satisfiableRanges(c.requested, size);
        std::vector<std::pair<std::uint64_t, std::uint64_t>> answered;
        if (ranges) {
            for (const ByteRange& range : *ranges) answered.emplace_back(range.first, range.length);
        }
        EXPECT_EQ(answered, c.answered) << ::testing::PrintToString(c.requested);
        EXPECT_EQ(ranges.has_value(), !c.answered.empty());
    }
    EXPECT_FALSE(satisfiableRanges({{-1, 10}}, 0).has_value());
}

TEST(ByteRangesTest, EveryPartOfAMultipartAnswerCarriesItsOwnHeaders) {
    const std::vector<ByteRange> ranges = {{0, 10}, {20, 5}};
    const std::vector<BodyPart> parts = multipartBody(ranges, 1000, "application/json", "B");
    ASSERT_EQ(parts.size(), 5u);
    EXPECT_EQ(parts[0].text, "--B\r\nContent-Type: application/json\r\nContent-Range: bytes 0-9/1000\r\n\r\n");
    EXPECT_EQ(parts[1].slice.first, 0u);
    EXPECT_EQ(parts[2].text, "\r\n--B\r\nContent-Type: application/json\r\nContent-Range: bytes 20-24/1000\r\n\r\n");
    EXPECT_EQ(parts[3].slice.length, 5u);
    EXPECT_EQ(parts[4].text, "\r\n--B--\r\n");
    EXPECT_EQ(bodyLength(parts), parts[0].text.size() + 10 + parts[2].text.size() + 5 + parts[4].text.size());
}

}  // namespace
}  // namespace quenra::cdn
