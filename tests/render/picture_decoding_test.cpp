#include "render/picture_decoding.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "render/jpeg_samples.h"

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

// `jpeg` with every segment of one marker left out (the picture's tables, say).
std::vector<unsigned char> withoutSegments(const std::vector<unsigned char>& jpeg, unsigned char marker) {
    std::vector<unsigned char> result(jpeg.begin(), jpeg.begin() + 2);
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at + 1] != 0xda) {
        const std::size_t length = static_cast<std::size_t>(jpeg[at + 2]) << 8 | jpeg[at + 3];
        if (jpeg[at + 1] != marker) result.insert(result.end(), jpeg.begin() + at, jpeg.begin() + at + 2 + length);
        at += 2 + length;
    }
    result.insert(result.end(), jpeg.begin() + at, jpeg.end());
    return result;
}

// A 2 x 1 RGB PNG: one red pixel, one blue.
std::vector<unsigned char> twoPixelPng() {
    return {
        0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
        0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
        0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
        0xe2, 0x23, 0x9e, 0x59, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
}

// Found by fuzzing: the same picture with a data chunk whose header claims about 2 GB after its
// first one; the decoder made room for all of it before reading any.
std::vector<unsigned char> pngWithLyingChunk() {
    std::vector<unsigned char> bytes = twoPixelPng();
    const std::vector<unsigned char> lying = {0x7c, 0x3e, 0x3a, 0x88, 'I', 'D', 'A', 'T', 0x78, 0x9c, 0x63, 0x00};
    bytes.insert(bytes.end() - 12, lying.begin(), lying.end());
    return bytes;
}

std::vector<unsigned char> pngSignature() { return {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'}; }

TEST(PictureDecodingTest, RefusesWhatIsNoUsablePicture) {
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
        const char* reasonPart;
    };
    const std::vector<Case> cases = {
        {"nothing", {}, ""},
        {"text", bytesOf("this is not a picture"), "not a PNG or JPEG"},
        // Found by fuzzing: formats the page does not use never reach their decoders. A binary PGM
        // whose width reads as 0 decoded to no pixels; a PPM whose maximum value exceeds 16 bits
        // made the decoder read past its input.
        {"zero-width PNM", bytesOf(std::string("P55\xff\x00\n\x00\xff\x00\x00\x00\xff\xff\xff\xff", 15)),
         "not a PNG or JPEG"},
        {"PPM with a maximum value beyond 16 bits", bytesOf("P677\n5536\n553600"), "not a PNG or JPEG"},
        {"GIF", bytesOf("GIF89a\x01\x00\x01\x00\x00\x00\x00;"), "not a PNG or JPEG"},
        {"PNG signature only", pngSignature(), ""},
        {"PNG chunk longer than the picture", pngWithLyingChunk(), "longer than the picture"},
        {"JPEG using tables it never defined", test::kUndefinedTablesJpeg, "never defined"},
        {"JPEG without its quantization tables", withoutSegments(test::kBaselineJpeg, 0xdb), "quantization table"},
        {"JPEG without its Huffman tables", withoutSegments(test::kBaselineJpeg, 0xc4), "Huffman table"},
        {"JPEG start only", {0xff, 0xd8, 0xff}, ""},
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
    const std::vector<unsigned char> bytes = twoPixelPng();
    DecodedPicture picture;
    std::string reason;
    ASSERT_TRUE(decodePicture(bytes, picture, reason)) << reason;
    EXPECT_EQ(picture.width, 2);
    EXPECT_EQ(picture.height, 1);
    const std::vector<unsigned char> pixels(picture.pixels, picture.pixels + 8);
    EXPECT_EQ(pixels, (std::vector<unsigned char>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(PictureDecodingTest, DecodesBaselineAndProgressiveJpeg) {
    for (const auto* jpeg : {&test::kBaselineJpeg, &test::kProgressiveJpeg}) {
        DecodedPicture picture;
        std::string reason;
        ASSERT_TRUE(decodePicture(*jpeg, picture, reason)) << reason;
        EXPECT_EQ(picture.width, 16);
        EXPECT_EQ(picture.height, 16);
    }
}

}  // namespace
}  // namespace quenra::render
