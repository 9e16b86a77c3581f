#pragma once

#include <span>
#include <string>

// Pictures from outside (the page's own, the image cache's downloads) decoded to 8-bit RGBA with
// stb, after a size check that refuses what would take too much memory. Any thread.
namespace quenra::render {

// The largest picture side the page draws; larger pictures are refused before they are decoded.
inline constexpr int kMaximumPictureSide = 8192;

// Owns decoded pixels: rows top first, 4 bytes a pixel.
struct DecodedPicture {
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;

    DecodedPicture() = default;
    DecodedPicture(const DecodedPicture&) = delete;
    DecodedPicture& operator=(const DecodedPicture&) = delete;
    ~DecodedPicture();
};

// Decodes a PNG or JPEG picture in `bytes` into `picture`; false with the reason on failure
// (other formats are refused before any decoder sees them).
bool decodePicture(std::span<const unsigned char> bytes, DecodedPicture& picture, std::string& reason);

}  // namespace quenra::render
