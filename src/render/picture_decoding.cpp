#include "render/picture_decoding.h"

#include <algorithm>
#include <array>
#include <limits>

#include <stb/stb_image.h>

#include <fmt/format.h>

#include "render/picture_structure_check.h"

namespace quenra::render {

DecodedPicture::~DecodedPicture() {
    if (pixels) {
        stbi_image_free(pixels);
    }
}

namespace {

// The page's pictures are PNG and JPEG. stb also reads other formats, whose decoders have crashed
// on hostile input (a PNM with an out-of-range maximum value), so only these two reach it.
bool isPngOrJpeg(std::span<const unsigned char> bytes) {
    static constexpr std::array<unsigned char, 8> kPng = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static constexpr std::array<unsigned char, 3> kJpeg = {0xff, 0xd8, 0xff};
    const auto startsWith = [&bytes](const auto& signature) {
        return bytes.size() >= signature.size() && std::equal(signature.begin(), signature.end(), bytes.begin());
    };
    return startsWith(kPng) || startsWith(kJpeg);
}

}  // namespace

bool decodePicture(std::span<const unsigned char> bytes, DecodedPicture& picture, std::string& reason) {
    if (!isPngOrJpeg(bytes)) {
        reason = "not a PNG or JPEG picture";
        return false;
    }
    const bool structureFits = bytes[0] == 0xff ? jpegTablesDefinedBeforeUse(bytes, reason)
                                                : pngChunksFitInPicture(bytes, reason);
    if (!structureFits) return false;
    if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        reason = "image too large";
        return false;
    }
    const int size = static_cast<int>(bytes.size());
    int channels = 0;
    int width = 0;
    int height = 0;
    if (stbi_info_from_memory(bytes.data(), size, &width, &height, &channels) &&
        (width > kMaximumPictureSide || height > kMaximumPictureSide)) {
        reason = fmt::format("{}x{} pixels exceeds the limit of {} pixels per side", width, height,
                             kMaximumPictureSide);
        return false;
    }
    picture.pixels = stbi_load_from_memory(bytes.data(), size, &picture.width, &picture.height, &channels, 4);
    if (!picture.pixels) {
        const char* why = stbi_failure_reason();
        reason = why && *why ? why : "unknown decoder error";
        return false;
    }
    // A header that decodes to no pixels at all is refused too.
    if (picture.width <= 0 || picture.height <= 0) {
        reason = fmt::format("{}x{} pixels is an empty picture", picture.width, picture.height);
        return false;
    }
    return true;
}

}  // namespace quenra::render
