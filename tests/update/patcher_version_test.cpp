/*
 * Checks that patcher version text parses into four numeric components and that the newer-version
 * test compares them as numbers. Parsing takes one to four dot-separated runs of decimal digits
 * and fills missing components with zero, so leading zeros do no harm. The comparison answers true
 * only when both texts parse and the remote one is higher.
 */
#include "update/patcher_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quenra::update {
namespace {

struct ParseCase {
    std::string text;
    std::optional<PatcherVersion> expected;
};

TEST(PatcherVersionTest, ParsesOneToFourComponentsAndRefusesEverythingElse) {
    // Each component must fit in 32 bits: 4294967295 (2^32 - 1) parses and 4294967296 is refused.
    // So is any sign, space, letter, trailing newline, embedded NUL, empty component or fifth
    // component.
    const ParseCase cases[] = {
        {"1.4.8", PatcherVersion{{1, 4, 8, 0}}},
        {"1.4", PatcherVersion{{1, 4, 0, 0}}},
        {"7", PatcherVersion{{7, 0, 0, 0}}},
        {"1.4.8.1", PatcherVersion{{1, 4, 8, 1}}},
        {"01.004.8", PatcherVersion{{1, 4, 8, 0}}},
        {"4294967295.0.0.4294967295", PatcherVersion{{4294967295u, 0, 0, 4294967295u}}},
        {"4294967296", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"1.4.8.0.1", std::nullopt},
        {"1..4", std::nullopt},
        {"1.4.", std::nullopt},
        {".1.4", std::nullopt},
        {"v1.4", std::nullopt},
        {"2.0-beta", std::nullopt},
        {"", std::nullopt},
        {".", std::nullopt},
        {"1. 4", std::nullopt},
        {" 1.4", std::nullopt},
        {"+1.4", std::nullopt},
        {"-1.4", std::nullopt},
        {"1.4\n", std::nullopt},
        {std::string("1.4\0", 4), std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        // The quotes around the text make leading, trailing or embedded whitespace visible in a
        // failure message.
        EXPECT_EQ(parsePatcherVersion(text), expected) << "'" << text << "'";
    }
}

TEST(PatcherVersionTest, ShortFormEqualsTheFourPartForm) {
    EXPECT_EQ(parsePatcherVersion("1.4"), parsePatcherVersion("1.4.0.0"));
    EXPECT_FALSE(isNewerPatcherVersion("1.4", "1.4.0.0"));
    EXPECT_FALSE(isNewerPatcherVersion("1.4.0.0", "1.4"));
}

struct NewerCase {
    std::string current;
    std::string remote;
    bool newer;
};

// Components compare as numbers, so 1.4.8 to 1.4.10 is newer and 1.4.10 to 1.4.9 is not. When
// either side fails to parse, as with "bad" or "2.0-beta", the answer is false.
TEST(PatcherVersionTest, ComparesNumericallyAndNeverDowngrades) {
    const NewerCase cases[] = {
        {"1.4.8", "1.4.8", false},     {"1.4.8", "1.4.7", false},  {"1.4.8", "1.4.10", true},
        {"1.4.8", "1.4.8.1", true},    {"1.4.8", "1.5", true},     {"1.4.8", "2", true},
        {"1.4.8", "1.3.99.99", false}, {"1.4.8", "0.9", false},    {"1.4.8", "1.4.9", true},
        {"1.4.8", "2.0-beta", false},  {"1.4.8", "", false},       {"1.4.8", "1.4.8.0.1", false},
        {"bad", "9.9", false},         {"1.4.10", "1.4.9", false},
    };
    for (const auto& [current, remote, newer] : cases) {
        EXPECT_EQ(isNewerPatcherVersion(current, remote), newer) << current << " -> " << remote;
    }
}

}  // namespace
}  // namespace quenra::update
