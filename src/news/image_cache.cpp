/*
 * Keeps remote pictures as files named by a hash of their key, and judges each file by decoding it
 * fully with stb_image within a byte cap and a dimension cap. A derived banner is made by reading
 * a cached source, resizing it to the banner size, fading its four corners through alpha, and
 * writing a PNG under a temporary name. That PNG replaces the target only after it passes the same
 * check. Every public function turns a failure, including an exception, into an empty or false
 * answer.
 */
#include "news/image_cache.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include "platform/files.h"
#include "util/fnv1a.h"
#include "util/text.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;

// Pixel cap for decoding a source in prepareRoundedImage. It is lower than the 8192 x 8192 cap
// that isValidCachedImage uses, so a picture can be valid in the cache yet refused as a banner
// source.
constexpr std::uint64_t kMaxDecodedPixels = 33'554'432;
constexpr int kCornerSquare = 9;

std::optional<std::vector<unsigned char>> readWholeFile(const fs::path& file) {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    // Empty files and files over kMaxCachedImageBytes are refused before reading; that cap also
    // keeps the size within the int that stb's memory functions take.
    if (error || size < 1 || size > kMaxCachedImageBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return std::nullopt;
    }
    return bytes;
}

struct DecodedImage {
    int width = 0;
    int height = 0;
    std::unique_ptr<unsigned char, void (*)(void*)> pixels{nullptr, stbi_image_free};
};

// Checks the header's dimensions before decoding so a small file cannot demand a huge buffer.
std::optional<DecodedImage> decodeRgba(const std::vector<unsigned char>& bytes, std::uint64_t maxPixels) {
    int width = 0;
    int height = 0;
    int channels = 0;
    const int size = static_cast<int>(bytes.size());
    if (!stbi_info_from_memory(bytes.data(), size, &width, &height, &channels)) return std::nullopt;
    if (width < 1 || height < 1 || width > kMaxImageDimension || height > kMaxImageDimension) return std::nullopt;
    if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > maxPixels) return std::nullopt;
    DecodedImage image;
    // Asking for 4 channels makes stb return RGBA whatever the file holds; `channels` still
    // reports the file's own count.
    image.pixels.reset(stbi_load_from_memory(bytes.data(), size, &image.width, &image.height, &channels, 4));
    // The loaded size must match the header's, so the pixel limit checked above applies to the
    // buffer actually allocated.
    if (!image.pixels || image.width != width || image.height != height) return std::nullopt;
    return image;
}

bool isRegularFile(const fs::path& file) {
    std::error_code error;
    return fs::is_regular_file(file, error);
}

void removeQuietly(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
}

// Multiplies alpha by the coverage of a radius-9 circle in each 9 x 9 corner, with a soft edge.
void cutRoundedCorners(unsigned char* pixels) {
    for (int y = 0; y < kBannerHeight; ++y) {
        // dy is the distance from the corner circle's centre row and is positive only in the top
        // or bottom 9 rows. y = 0 gives 8.5, y = 8 gives 0.5 and y = 403 gives 403 - 394.5 = 8.5;
        // middle rows give 0 and are skipped.
        const double dy = y <= kCornerSquare - 1 ? 8.5 - y : (y >= kBannerHeight - kCornerSquare ? y - 394.5 : 0.0);
        if (dy <= 0) continue;
        for (int x = 0; x < kBannerWidth; ++x) {
            const double dx = x <= kCornerSquare - 1 ? 8.5 - x : (x >= kBannerWidth - kCornerSquare ? x - 713.5 : 0.0);
            if (dx <= 0) continue;
            // Coverage falls from 1 to 0 over one pixel around distance 9. x = y = 8 gives
            // distance 0.71 and keeps alpha; x = y = 0 gives 12.02 and clears it; x = 0, y = 8
            // gives 8.51, coverage 0.985, so alpha 255 becomes 251.
            const double coverage = std::clamp(9.5 - std::sqrt(dx * dx + dy * dy), 0.0, 1.0);
            // Pixels are RGBA rows of kBannerWidth, so byte 3 of each pixel is its alpha.
            unsigned char& alpha = pixels[(static_cast<std::size_t>(y) * kBannerWidth + x) * 4 + 3];
            alpha = static_cast<unsigned char>(std::lround(alpha * coverage));
        }
    }
}

}  // namespace

fs::path imageCacheFile(const fs::path& cacheDirectory, std::string_view key) {
    const auto joined = cacheDirectory / fmt::format("slide_{:016x}.cache", util::fnv1a64(key));
    std::error_code error;
    auto normal = fs::weakly_canonical(joined, error);
    // Falls back to the plain joined path when it cannot be normalised, so callers always get a
    // name.
    return error || normal.empty() ? joined : normal;
}

bool isValidCachedImage(const fs::path& file) {
    try {
        const auto bytes = readWholeFile(file);
        // The whole file is decoded, not just the header, so a truncated download fails here.
        return bytes && decodeRgba(*bytes, static_cast<std::uint64_t>(kMaxImageDimension) * kMaxImageDimension);
    } catch (...) {
        return false;
    }
}

std::optional<std::string> cachedImageSource(const fs::path& cacheDirectory, std::string_view key) {
    if (key.empty()) return std::nullopt;
    const auto file = imageCacheFile(cacheDirectory, key);
    if (!isRegularFile(file)) return std::nullopt;
    // UTF-8 for the page (a user folder's name may be outside ASCII).
    std::string text = util::genericText(file);
    if (text.empty()) return std::nullopt;
    return text;
}

std::optional<CacheFileStamp> cachedImageStamp(const fs::path& cacheDirectory, std::string_view key) {
    if (key.empty()) return std::nullopt;
    const auto file = imageCacheFile(cacheDirectory, key);
    std::error_code error;
    if (!fs::is_regular_file(file, error)) return std::nullopt;
    const auto size = fs::file_size(file, error);
    const auto writeTime = platform::lastWriteTime100ns(file);
    if (error || !writeTime) return std::nullopt;
    return CacheFileStamp{.size = size, .writeTime = *writeTime};
}

bool prepareRoundedImage(const fs::path& cacheDirectory, std::string_view sourceKey, std::string_view targetKey) {
    try {
        const auto source = imageCacheFile(cacheDirectory, sourceKey);
        const auto target = imageCacheFile(cacheDirectory, targetKey);
        const auto sourceTime = platform::lastWriteTime100ns(source);
        if (!sourceTime) return false;
        if (isRegularFile(target)) {
            const auto targetTime = platform::lastWriteTime100ns(target);
            // A target at least as new as the source that still decodes is reused without redoing
            // the work; an equal write time counts as current.
            if (targetTime && *targetTime >= *sourceTime && isValidCachedImage(target)) return true;
        }

        const auto bytes = readWholeFile(source);
        if (!bytes) return false;
        const auto image = decodeRgba(*bytes, kMaxDecodedPixels);
        if (!image) return false;

        std::vector<unsigned char> banner(static_cast<std::size_t>(kBannerWidth) * kBannerHeight * 4);
        // Colour channels resample in sRGB; alpha is resampled on its own without weighting colours.
        if (!stbir_resize_uint8_srgb(image->pixels.get(), image->width, image->height, 0, banner.data(), kBannerWidth,
                                     kBannerHeight, 0, 4, 3, STBIR_FLAG_ALPHA_PREMULTIPLIED)) {
            return false;
        }
        cutRoundedCorners(banner.data());

        auto temp = target;
        temp += ".rounded-download";
        // A temporary left by an interrupted run is removed first.
        removeQuietly(temp);
        // stb takes UTF-8 names (the Windows build compiles it with its UTF-8 file name option).
        const std::string tempName = util::utf8FromPath(temp).value_or(std::string());
        const bool written = !tempName.empty() && stbi_write_png(tempName.c_str(), kBannerWidth, kBannerHeight, 4,
                                                                 banner.data(), kBannerWidth * 4) != 0;
        if (written && isValidCachedImage(temp)) {
            // The target is removed before the rename, so readers find no file under the final
            // name rather than a partial one. If the rename fails, the target stays absent and the
            // next call derives it again.
            removeQuietly(target);
            std::error_code error;
            fs::rename(temp, target, error);
            if (!error) return true;
        }
        removeQuietly(temp);
        return false;
    } catch (...) {
        return false;
    }
}

}  // namespace quenra::news
