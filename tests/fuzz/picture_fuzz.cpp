// Pictures from the website and the CDN, decoded through the size checks the page relies on.
#include <span>
#include <string>

#include "fuzz_support.h"
#include "render/picture_decoding.h"

using namespace quenra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    render::DecodedPicture picture;
    std::string reason;
    if (!render::decodePicture(std::span<const unsigned char>(data, size), picture, reason)) {
        fuzz::require(!reason.empty(), "a refused picture names why");
        return 0;
    }
    fuzz::require(picture.width > 0 && picture.height > 0, "a decoded picture has pixels");
    fuzz::require(picture.width <= render::kMaximumPictureSide && picture.height <= render::kMaximumPictureSide,
                  "a decoded picture fits the limit");
    // Touch the last pixel: the buffer must hold every row.
    const std::size_t last = (static_cast<std::size_t>(picture.width) * picture.height - 1) * 4;
    volatile unsigned char alpha = picture.pixels[last + 3];
    (void)alpha;
    return 0;
}
