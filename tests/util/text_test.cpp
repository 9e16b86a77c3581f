/*
 * Checks the UTF-8 caret helpers on kMixed: stepping back or forward from a byte offset must land
 * on a character start, and the length must count characters rather than bytes.
 */
#include <gtest/gtest.h>

#include <string>

#include "util/text.h"

namespace quenra::util {
namespace {

// "a", "é" (2 bytes), "€" (3 bytes), "😀" (4 bytes): character starts at 0, 1, 3, 6; size 10.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";

TEST(Utf8CaretTest, MovesOverWholeCharacters) {
    struct Case {
        std::size_t from;
        std::size_t previous;
        std::size_t next;
    };
    for (const Case& c :
         {Case{0, 0, 1}, Case{1, 0, 3}, Case{3, 1, 6}, Case{6, 3, 10}, Case{10, 6, 10}, Case{42, 6, 10}}) {
        SCOPED_TRACE(c.from);
        EXPECT_EQ(previousUtf8Boundary(kMixed, c.from), c.previous);
        EXPECT_EQ(nextUtf8Boundary(kMixed, c.from), c.next);
    }
    EXPECT_EQ(previousUtf8Boundary("", 0), 0u);
    EXPECT_EQ(nextUtf8Boundary("", 0), 0u);
}

TEST(Utf8CaretTest, CountsCharactersNotBytes) {
    EXPECT_EQ(utf8Length(""), 0u);
    EXPECT_EQ(utf8Length("1600"), 4u);
    EXPECT_EQ(utf8Length(kMixed), 4u);
}

}  // namespace
}  // namespace quenra::util
