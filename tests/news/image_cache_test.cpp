/*
 * Exercises the image cache helpers on real files in temporary folders. imageCacheFile maps a key
 * to a fixed-form name inside the canonical cache folder. isValidCachedImage accepts only a whole
 * decodable picture within the size and dimension limits. cachedImageSource answers a path only
 * when that file exists. prepareRoundedImage reads one cached picture and writes a resized copy
 * with soft transparent corners under a second key, and makes it again only when the source's
 * modification time is newer.
 */
#include "news/image_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "platform/files.h"
#include "support/test_environment.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;

// Fills every pixel with the colour 180, 120, 40 and the given alpha; the rounding test checks
// that the red value survives.
void writePng(const fs::path& file, int width, int height, unsigned char alpha = 200) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = 180;
        pixels[i + 1] = 120;
        pixels[i + 2] = 40;
        pixels[i + 3] = alpha;
    }
    // Rows are width times 4 bytes apart because each pixel holds four channels.
    ASSERT_TRUE(stbi_write_png(file.c_str(), width, height, 4, pixels.data(), width * 4));
}

// Sets both the access and the modification time to whole seconds through POSIX utimensat.
void setModificationTime(const fs::path& file, time_t seconds) {
    timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(ImageCache, KeysNameDistinctFilesInTheCacheFolder) {
    const auto folder = test::makeTempFolder("cache");
    const auto a = imageCacheFile(folder, "a");
    const auto b = imageCacheFile(folder, "b");
    EXPECT_NE(a, b);
    // The file's folder equals the folder in weakly canonical form, so imageCacheFile normalizes
    // the folder it is given.
    EXPECT_EQ(a.parent_path(), fs::weakly_canonical(folder));
    EXPECT_TRUE(std::regex_match(a.filename().string(), std::regex("slide_[0-9a-f]{16}\\.cache")));
    // FNV-1a of "a" is af63dc4c8601ec8c.
    EXPECT_EQ(a.filename(), "slide_af63dc4c8601ec8c.cache");
}

TEST(ImageCache, ValidityNeedsAWholeDecodablePictureWithinTheLimits) {
    const auto folder = test::makeTempFolder("valid");
    writePng(folder / "ok.png", 16, 9);
    EXPECT_TRUE(isValidCachedImage(folder / "ok.png"));

    std::ofstream(folder / "empty.cache");
    EXPECT_FALSE(isValidCachedImage(folder / "empty.cache"));

    std::ofstream(folder / "text.cache") << "not a picture at all";
    EXPECT_FALSE(isValidCachedImage(folder / "text.cache"));

    // A width of 8193 is beyond the accepted dimensions even though the file decodes.
    writePng(folder / "wide.png", 8193, 1);
    EXPECT_FALSE(isValidCachedImage(folder / "wide.png"));

    // Truncated: the header is fine, the data is not.
    writePng(folder / "whole.png", 64, 64);
    // Halving the file keeps the header readable but cuts off the pixel data.
    fs::resize_file(folder / "whole.png", fs::file_size(folder / "whole.png") / 2);
    EXPECT_FALSE(isValidCachedImage(folder / "whole.png"));

    {
        std::ofstream huge(folder / "huge.cache", std::ios::binary);
        // Seeking to kMaxCachedImageBytes and writing one byte makes the file one byte over the
        // limit without writing the bytes before it.
        huge.seekp(static_cast<std::streamoff>(kMaxCachedImageBytes));
        huge.put('\0');
    }
    EXPECT_FALSE(isValidCachedImage(folder / "huge.cache"));
    EXPECT_FALSE(isValidCachedImage(folder / "missing.cache"));
}

TEST(ImageCache, SourceIsOnlyGivenForAnExistingFile) {
    const auto folder = test::makeTempFolder("source");
    EXPECT_FALSE(cachedImageSource(folder, "k"));
    EXPECT_FALSE(cachedImageSource(folder, ""));
    std::ofstream(imageCacheFile(folder, "k")) << "x";
    // Once the file exists, the answer is its path with forward slashes.
    EXPECT_EQ(cachedImageSource(folder, "k"), imageCacheFile(folder, "k").generic_string());
}

TEST(RoundedImage, BannerIsResizedAndItsCornersCut) {
    const auto folder = test::makeTempFolder("rounded");
    writePng(imageCacheFile(folder, "banner"), 1446, 808, 255);
    ASSERT_TRUE(prepareRoundedImage(folder, "banner", "banner:rounded-v1"));

    int width = 0, height = 0, channels = 0;
    unsigned char* pixels =
        stbi_load(imageCacheFile(folder, "banner:rounded-v1").c_str(), &width, &height, &channels, 4);
    ASSERT_NE(pixels, nullptr);
    // The 1446 by 808 banner is halved to 723 by 404.
    EXPECT_EQ(width, 723);
    EXPECT_EQ(height, 404);
    // stbi_load was asked for four channels, so alpha is the fourth byte of each pixel.
    auto alphaAt = [&](int x, int y) { return pixels[(y * width + x) * 4 + 3]; };
    EXPECT_EQ(alphaAt(0, 0), 0);
    EXPECT_EQ(alphaAt(722, 403), 0);
    EXPECT_EQ(alphaAt(9, 9), 255);
    // The middle of the top edge stays opaque, since only the corners are cut.
    EXPECT_EQ(alphaAt(361, 0), 255);
    EXPECT_GT(alphaAt(2, 3), 0);  // the soft edge
    EXPECT_LT(alphaAt(2, 3), 255);
    EXPECT_EQ(pixels[(200 * width + 300) * 4], 180);  // colours unchanged away from the corners
    stbi_image_free(pixels);
    // No file with the .rounded-download suffix remains beside the variant.
    EXPECT_FALSE(fs::exists(imageCacheFile(folder, "banner:rounded-v1").string() + ".rounded-download"));
}

TEST(RoundedImage, RegeneratedOnlyWhenTheSourceIsNewer) {
    const auto folder = test::makeTempFolder("fresh");
    const auto source = imageCacheFile(folder, "b");
    const auto target = imageCacheFile(folder, "b:rounded-v1");
    writePng(source, 100, 50);
    setModificationTime(source, 1'000'000);
    ASSERT_TRUE(prepareRoundedImage(folder, "b", "b:rounded-v1"));
    // The variant is dated after the source, so the next call has nothing newer to act on.
    setModificationTime(target, 2'000'000);
    const auto firstSize = fs::file_size(target);

    writePng(source, 200, 100, 10);  // different content, but older than the variant
    // 1,500,000 is still older than the variant's 2,000,000, so the next call must leave the
    // variant alone.
    setModificationTime(source, 1'500'000);
    ASSERT_TRUE(prepareRoundedImage(folder, "b", "b:rounded-v1"));
    // lastWriteTime100ns counts 100-nanosecond units: 2,000,000 seconds times 10,000,000 is 2 ×
    // 10^13.
    EXPECT_EQ(platform::lastWriteTime100ns(target), 2'000'000LL * 10'000'000);  // untouched
    EXPECT_EQ(fs::file_size(target), firstSize);

    // Now the source is newer, so the variant is made again from the new picture and its size
    // changes.
    setModificationTime(source, 3'000'000);
    ASSERT_TRUE(prepareRoundedImage(folder, "b", "b:rounded-v1"));
    EXPECT_NE(fs::file_size(target), firstSize);
}

TEST(RoundedImage, UndecodableOrMissingSourceFails) {
    const auto folder = test::makeTempFolder("bad");
    EXPECT_FALSE(prepareRoundedImage(folder, "missing", "missing:rounded-v1"));
    std::ofstream(imageCacheFile(folder, "junk")) << "junk";
    EXPECT_FALSE(prepareRoundedImage(folder, "junk", "junk:rounded-v1"));
    // A failed attempt leaves no variant file behind.
    EXPECT_FALSE(fs::exists(imageCacheFile(folder, "junk:rounded-v1")));
}

}  // namespace
}  // namespace quenra::news
