#include "render/picture_decoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace quenra::render {
namespace {

std::vector<unsigned char> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

// A PNG signature and header chunk claiming `width` x `height`; the rest is missing, which is fine:
// the size check must refuse before anything is decoded.
std::vector<unsigned char> pngHeader(unsigned width, unsigned height) {
    std::vector<unsigned char> bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    for (unsigned value : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back(static_cast<unsigned char>(value >> shift));
    }
    bytes.insert(bytes.end(), {8, 6, 0, 0, 0, 0, 0, 0, 0});
    return bytes;
}

TEST(PictureDecodingTest, RefusesWhatIsNoUsablePicture) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reasonPart;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"text", bytesOf("this is not a picture"), ""},
        // Found by fuzzing: a binary PGM whose width reads as 0 decodes to no pixels at all.
        {"zero-width PNM", bytesOf(std::string("P55\xff\x00\n\x00\xff\x00\x00\x00\xff\xff\xff\xff", 15)), "empty"},
        {"too wide", pngHeader(kMaximumPictureSide + 1, 10), "exceeds the limit"},
        {"too tall", pngHeader(10, 100'000), "exceeds the limit"},
    };
    for (const auto& c : cases) {
        DecodedPicture picture;
        std::string reason;
        EXPECT_FALSE(decodePicture(c.bytes, picture, reason)) << c.name;
        EXPECT_NE(reason.find(c.reasonPart), std::string::npos) << c.name << ": " << reason;
        EXPECT_FALSE(reason.empty()) << c.name;
    }
}

TEST(PictureDecodingTest, DecodesToRgbaRows) {
    const auto bytes = bytesOf(std::string("P6\n2 1\n255\n\xff\x00\x00\x00\x00\xff", 17));
    DecodedPicture picture;
    std::string reason;
    ASSERT_TRUE(decodePicture(bytes, picture, reason)) << reason;
    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 1);
    const std::vector<unsigned char> pixels(picture.pixels, picture.pixels + 8);
    EXPECT_EQ(pixels, (std::vector<unsigned char>{255, 0, 0, 255, 0, 0, 255, 255}));
}

}  // namespace
}  // namespace quenra::render
