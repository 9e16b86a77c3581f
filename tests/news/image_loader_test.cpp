// The loader thread of remote pictures on a real thread, fetching from the HTTPS test server into a
// real cache folder.
#include "news/image_loader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stb/stb_image_write.h>
#include <sys/stat.h>

#include "news/image_cache.h"
#include "patch/asset_fetch.h"
#include "platform/files.h"
#include "remote/log_capture.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;

// A PNG of one colour, as bytes.
std::string solidPng(int width, int height, unsigned char red, unsigned char green, unsigned char blue) {
    // Three bytes per pixel, red, green and blue, repeated over the whole picture.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
    }
    std::string bytes;
    // stb calls the captureless lambda with each chunk of the encoded file, and the context
    // pointer is the string that collects them.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<char*>(data), static_cast<std::size_t>(size));
        },
        &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}

void writeBytes(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readBytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void setModificationTime(const fs::path& file, time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
}

// Lists the cache entries whose names contain download; each test expects none to remain after the
// loader has settled.
std::vector<std::string> leftoverDownloads(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.find("download") != std::string::npos) names.push_back(name);
    }
    return names;
}

class ImageLoaderTest : public ::testing::Test {
protected:
    // The loader lambda captures this, so the thread is stopped and joined before the queue,
    // banner state and cache folder it uses are destroyed.
    void TearDown() override { stopLoader(); }

    // Starts the loader thread with the product's asset fetch (no pause between attempts).
    void startLoader(std::string bannerUrl = {}, std::string bannerKey = {}) {
        banner_.url = std::move(bannerUrl);
        banner_.key = std::move(bannerKey);
        // std::jthread passes its own stop token as the first argument, which runImageLoader
        // receives as stop.
        loader_ = std::jthread([this](std::stop_token stop) {
            const AssetFetcher fetch = [](const std::string& url, const fs::path& destination, std::stop_token token,
                                          std::chrono::milliseconds budget) {
                // Retries wait a delay of 1 on each attempt, no proxy is given for any URL, and
                // each download is capped at kMaxCachedImageBytes within the budget the loader
                // passes.
                return patch::fetchAsset(
                    url, destination, token, budget.count(), kMaxCachedImageBytes,
                    {.retryDelay = [](int) -> std::uint64_t { return 1; },
                     .proxyLookup = [](const std::string&) -> std::optional<std::string> { return {}; }});
            };
            runImageLoader(queue_, banner_, cache_, fetch, stop);
        });
    }

    void stopLoader() {
        // Returns at once when no thread runs, so a test can stop the loader and TearDown can stop
        // it again.
        if (!loader_.joinable()) return;
        loader_.request_stop();
        // wakeAll rouses a loader waiting on the queue so it can see the stop before join waits
        // for it.
        queue_.wakeAll();
        loader_.join();
    }

    // Serves `bytes` at `path` and answers its URL.
    std::string serve(const std::string& path, std::string bytes, int status = 200) {
        server_.serve(path, test::TestResponse{.status = status, .body = std::move(bytes)});
        return server_.url(path);
    }

    // Waits until the loader has settled the banner (it takes requests in order, so every request
    // queued before the banner's is done too).
    bool waitForBanner() {
        // Polls every 2 ms for up to 60 seconds, so a stuck loader fails the assertion instead of
        // hanging the test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!banner_.done.load() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return banner_.done.load() != 0;
    }

    fs::path file(std::string_view key) const { return imageCacheFile(cache_, key); }

    test::HttpsTestServer server_;
    fs::path cache_ = fs::canonical(test::makeTempFolder("loader-cache"));
    ImageRequestQueue queue_;
    BannerState banner_;
    // Declared last, so it is destroyed before the members the thread uses.
    std::jthread loader_;
};

TEST_F(ImageLoaderTest, InvalidCachedPictureIsDeletedAndFetchedAgainWhileAValidOneStays) {
    const std::string picture = solidPng(40, 30, 200, 30, 30);
    std::string truncated = solidPng(64, 64, 10, 10, 200);
    // Half of the encoded bytes gives a picture whose header is intact but whose data is cut
    // short.
    truncated.resize(truncated.size() / 2);
    struct Case {
        const char* key;
        std::string cached;
        bool fetched;
    };
    const std::vector<Case> cases = {
        {"empty", "", true},
        {"not-a-picture", "this is not a picture", true},
        {"truncated", truncated, true},
        {"too-wide", solidPng(8193, 1, 0, 0, 0), true},
        {"valid", solidPng(20, 10, 0, 200, 0), false},
    };
    const std::string sentinel = serve("/sentinel.png", solidPng(8, 8, 1, 2, 3));
    // The sentinel is the banner and is queued last. Requests are taken in order, so once it is
    // settled every case queued before it has been handled.
    startLoader(sentinel, "sentinel");
    for (const Case& item : cases) {
        // The cached bytes are written before the request is pushed, so the loader finds them when
        // it checks the key.
        writeBytes(file(item.key), item.cached);
        queue_.push({item.key, serve(std::string("/") + item.key + ".png", picture)});
    }
    queue_.push({"sentinel", sentinel});
    ASSERT_TRUE(waitForBanner());

    for (const Case& item : cases) {
        SCOPED_TRACE(item.key);
        // Only the valid cached picture is served from the cache; every other case costs exactly
        // one request.
        EXPECT_EQ(server_.requestCount(std::string("/") + item.key + ".png"), item.fetched ? 1u : 0u);
        // Each fetched case now holds the served picture, while the valid one keeps its own bytes.
        EXPECT_EQ(readBytes(file(item.key)), item.fetched ? picture : item.cached);
    }
    EXPECT_EQ(leftoverDownloads(cache_), std::vector<std::string>{});
}

TEST_F(ImageLoaderTest, FailedBannerKeepsTheLastValidOne) {
    const std::string previous = solidPng(60, 30, 30, 30, 200);
    struct Case {
        const char* name;
        int status;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"not found", 404, "missing"},
        {"not a picture", 200, "<html>maintenance</html>"},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case runs a fresh loader, and startLoader reassigns loader_, so the previous thread
        // is stopped first.
        stopLoader();
        // done is cleared so waitForBanner waits for this run, and usable is set so the test can
        // see the failure clear it.
        banner_.done = 0;
        banner_.usable = 1;
        // The last valid banner is written again each time, so both cases start from the same
        // file.
        writeBytes(file(kLastValidBannerKey), previous);
        const std::string url = serve(std::string("/banner-") + std::to_string(item.status) + ".png", item.body,
                                      item.status);
        // The key carries the URL, so each case names its own cache file.
        const std::string key = "hero-banner:1:" + url;
        // The capture starts before the loader, so the warning logged by the failure is caught.
        test::LogCapture log;
        startLoader(url, key);
        queue_.push({key, url});
        ASSERT_TRUE(waitForBanner());
        // A failed banner is marked unusable, the last valid file stays as it was, and no file
        // remains under the failed key.
        EXPECT_EQ(banner_.usable.load(), 0);
        EXPECT_EQ(readBytes(file(kLastValidBannerKey)), previous);
        EXPECT_FALSE(fs::exists(file(key)));
        EXPECT_EQ(log.finish("WARN"), std::vector<std::string>{"Remote image '" + key + "' could not be cached"});
    }
    EXPECT_EQ(leftoverDownloads(cache_), std::vector<std::string>{});
}

TEST_F(ImageLoaderTest, SuccessfulBannerReplacesTheLastValidOneAsAWholeNewFile) {
    const std::string previous = solidPng(60, 30, 30, 30, 200);
    const std::string fresh = solidPng(120, 60, 200, 120, 40);
    writeBytes(file(kLastValidBannerKey), previous);
    // A reader that opened the previous banner (the page drawing it) keeps whole bytes: the new
    // banner arrives as a new file under the name, never by rewriting the old one in place.
    const fs::path reader = cache_ / "reader-link";
    // The hard link gives the old banner's data a second name; if the loader rewrote the file in
    // place, this name would show the new bytes.
    fs::create_hard_link(file(kLastValidBannerKey), reader);

    const std::string url = serve("/hero.png", fresh);
    const std::string key = "hero-banner:2:" + url;
    startLoader(url, key);
    queue_.push({key, url});
    ASSERT_TRUE(waitForBanner());
    EXPECT_EQ(banner_.usable.load(), 1);
    EXPECT_EQ(readBytes(file(key)), fresh);
    // After success, both the banner's own key and the last-valid name hold the fresh bytes.
    EXPECT_EQ(readBytes(file(kLastValidBannerKey)), fresh);
    // The link still reads the previous bytes, so the last-valid name now points at a new file.
    EXPECT_EQ(readBytes(reader), previous);
    EXPECT_EQ(leftoverDownloads(cache_), std::vector<std::string>{});
}

TEST_F(ImageLoaderTest, UnchangedBannerLeavesTheLastValidOneAndItsRoundedCopyAlone) {
    const std::string banner = solidPng(1446, 808, 200, 120, 40);
    const std::string url = serve("/hero.png", banner);
    const std::string key = "hero-banner:3:" + url;
    const std::string roundedKey = std::string(kLastValidBannerKey) + std::string(kRoundedSuffix);
    // An earlier run: the banner is cached, kept as the last valid one, and its rounded copy made.
    writeBytes(file(key), banner);
    writeBytes(file(kLastValidBannerKey), banner);
    // The last valid banner is dated 1,000,000 seconds and its rounded copy 2,000,000, so the copy
    // counts as current.
    setModificationTime(file(kLastValidBannerKey), 1'000'000);
    ASSERT_TRUE(prepareRoundedImage(cache_, kLastValidBannerKey, roundedKey));
    setModificationTime(file(roundedKey), 2'000'000);

    startLoader(url, key);
    queue_.push({key, url});
    ASSERT_TRUE(waitForBanner());
    EXPECT_EQ(banner_.usable.load(), 1);
    // The banner's file is already cached and valid, so the loader makes no request.
    EXPECT_EQ(server_.requestCount("/hero.png"), 0u);
    // 1,000,000 seconds is 10^13 in 100-nanosecond units; the unchanged date shows the last valid
    // banner was not rewritten.
    EXPECT_EQ(platform::lastWriteTime100ns(file(kLastValidBannerKey)), 1'000'000LL * 10'000'000);

    // The next start finds the rounded copy current and does not make it again.
    ASSERT_TRUE(prepareRoundedImage(cache_, kLastValidBannerKey, roundedKey));
    // The rounded copy keeps its 2,000,000-second date because its source is older.
    EXPECT_EQ(platform::lastWriteTime100ns(file(roundedKey)), 2'000'000LL * 10'000'000);
}

TEST_F(ImageLoaderTest, StopWhileWaitingEndsTheThreadWithoutALogLine) {
    const std::string url = serve("/hero.png", solidPng(8, 8, 9, 9, 9));
    startLoader(url, "hero-banner:1:" + url);
    queue_.push({"hero-banner:1:" + url, url});
    ASSERT_TRUE(waitForBanner());
    // Nothing is queued now: the loader waits for the next request.
    ::testing::internal::CaptureStderr();
    stopLoader();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(loader_.joinable());

    // A request queued after the stop is never taken.
    queue_.push({"late", serve("/late.png", solidPng(8, 8, 1, 1, 1))});
    // The thread is already joined, so nothing is left to make the late request.
    EXPECT_EQ(server_.requestCount("/late.png"), 0u);
}

}  // namespace
}  // namespace quenra::news
