#include "render/picture_decoding.h"

#include <limits>

#include <stb/stb_image.h>

#include <fmt/format.h>

namespace quenra::render {

DecodedPicture::~DecodedPicture() {
    if (pixels) {
        stbi_image_free(pixels);
    }
}

bool decodePicture(std::span<const unsigned char> bytes, DecodedPicture& picture, std::string& reason) {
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
    // Some headers (a PNM of width 0) decode to no pixels at all.
    if (picture.width <= 0 || picture.height <= 0) {
        reason = fmt::format("{}x{} pixels is an empty picture", picture.width, picture.height);
        return false;
    }
    return true;
}

}  // namespace quenra::render
