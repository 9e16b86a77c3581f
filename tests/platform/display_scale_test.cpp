/*
 * Checks the two parsers that turn display settings text into a scale factor. The first reads the
 * Xft.dpi line from a resource text and divides it by 96; the second takes a whole-number GDK
 * scale. Text that does not parse, is out of range or is not on a line of its own gives no value
 * instead of a guessed scale.
 */
#include "platform/display_scale.h"

#include <gtest/gtest.h>

namespace quenra::platform {
namespace {

// Xft.dpi divided by 96: 144 gives 1.5, 192 gives 2 and 120 gives 1.25, and 144.5 keeps its
// fraction. A trailing carriage return is accepted; a trailing word, leading spaces, 0, a negative
// value or 100000 gives no value.
TEST(DisplayScale, XftDpiFromTheResourceDatabase) {
    struct Case {
        const char* resources;
        std::optional<float> expected;
    };
    const Case cases[] = {
        {"Xft.dpi:\t144\n", 1.5f},
        {"Xcursor.size:\t24\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", 2.0f},
        {"Xft.dpi: 120", 1.25f},
        {"Xft.dpi:\t96\r\n", 1.0f},
        {"Xft.dpi:\t144.5\n", 144.5f / 96.0f},
        {"", std::nullopt},
        {"Xcursor.size:\t24\n", std::nullopt},
        {"Xft.dpi:\tlarge\n", std::nullopt},
        {"Xft.dpi:\t0\n", std::nullopt},
        {"Xft.dpi:\t-96\n", std::nullopt},
        {"Xft.dpi:\t100000\n", std::nullopt},
        {"Xft.dpi:\t144 extra\n", std::nullopt},
        {"  Xft.dpi:\t144\n", std::nullopt},  // not the resource's own line
    };
    for (const Case& c : cases) {
        const auto scale = scaleFromXResources(c.resources);
        ASSERT_EQ(scale.has_value(), c.expected.has_value()) << c.resources;
        // The value is compared only once presence matches, so a missing scale is never
        // dereferenced.
        if (scale) EXPECT_FLOAT_EQ(*scale, *c.expected) << c.resources;
    }
}

// Values 1 to 3 are accepted with surrounding spaces; 0, 5, a fraction, a word, a negative value,
// an empty text and a null pointer all give no value.
TEST(DisplayScale, GdkScaleIsAWholeNumber) {
    EXPECT_EQ(scaleFromGdkScale("2"), 2.0f);
    EXPECT_EQ(scaleFromGdkScale("1"), 1.0f);
    EXPECT_EQ(scaleFromGdkScale(" 3 "), 3.0f);
    for (const char* value : {"", "0", "1.5", "5", "two", "-2"}) {
        EXPECT_FALSE(scaleFromGdkScale(value).has_value()) << value;
    }
    EXPECT_FALSE(scaleFromGdkScale(nullptr).has_value());
}

}  // namespace
}  // namespace quenra::platform
