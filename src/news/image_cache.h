#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The on-disk cache of remote pictures (slides, hero banner, news images). A key alone names its
// file; a file under its final name is always complete (downloads and derived pictures are written
// under a temporary name and renamed). Functions here never throw.
namespace quenra::news {

inline constexpr std::string_view kLastValidBannerKey = "hero-banner:last-valid";
inline constexpr std::string_view kRoundedSuffix = ":rounded-v1";
inline constexpr std::uintmax_t kMaxCachedImageBytes = 67'108'864;
inline constexpr int kMaxImageDimension = 8192;

// The size the hero banner is shown at, and the radius of its rounded corners, in pixels.
inline constexpr int kBannerWidth = 723;
inline constexpr int kBannerHeight = 404;

// "slide_{:016x}.cache" (FNV-1a of the key's bytes) inside `cacheDirectory`, weakly canonical.
std::filesystem::path imageCacheFile(const std::filesystem::path& cacheDirectory, std::string_view key);

// True when the file holds 1 byte to 64 MiB, decodes fully to RGBA and is 1..8192 pixels each way.
bool isValidCachedImage(const std::filesystem::path& file);

// One version of a cached file: a file replaced under the same name (the loader renames a new
// file into place) has another size or write time.
struct CacheFileStamp {
    std::uintmax_t size = 0;
    std::int64_t writeTime = 0;  // 100 ns units
    bool operator==(const CacheFileStamp&) const = default;
};

// The stamp of the cached file of `key`; nothing when it is not a regular file (or the key is empty).
std::optional<CacheFileStamp> cachedImageStamp(const std::filesystem::path& cacheDirectory, std::string_view key);

// The cached file of `key` as an element's "src" (UTF-8, forward slashes) when it exists as a
// regular file; its content is not examined.
std::optional<std::string> cachedImageSource(const std::filesystem::path& cacheDirectory, std::string_view key);

// Derives the 723 x 404 picture with rounded corners of `sourceKey` as the PNG of `targetKey`,
// unless a valid one at least as new as the source exists. Answers whether the target is usable.
bool prepareRoundedImage(const std::filesystem::path& cacheDirectory, std::string_view sourceKey,
                         std::string_view targetKey);

}  // namespace quenra::news
