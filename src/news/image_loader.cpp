/*
 * Runs the picture loader. The loader thread blocks on the request queue and, for each request,
 * either keeps a valid cached file or downloads into a ".download" file, checks it and renames it
 * into place. After a request for the configured banner, it records the outcome in BannerState. On
 * success it also copies the banner to the last-valid key unless the bytes already match. Stopping
 * is cooperative: the stop token ends the queue wait and is passed to the fetcher.
 */
#include "news/image_loader.h"

#include <algorithm>
#include <exception>
#include <fstream>
#include <system_error>
#include <vector>

#include "diag/log.h"
#include "news/image_cache.h"
#include "platform/files.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kImageFetchBudget{60'000};
constexpr std::size_t kCompareBlock = 65'536;

void removeQuietly(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
}

bool loadIntoCache(const ImageRequest& request, const fs::path& cacheDirectory, const AssetFetcher& fetch,
                   std::stop_token stop) {
    const auto path = imageCacheFile(cacheDirectory, request.key);
    std::error_code error;
    // An existing file is used only if it decodes fully; anything else under the name is deleted
    // before downloading.
    if (fs::is_regular_file(path, error) && isValidCachedImage(path)) return true;

    removeQuietly(path);
    auto temp = path;
    temp += ".download";
    removeQuietly(temp);
    if (fetch(request.url, temp, stop, kImageFetchBudget) && isValidCachedImage(temp)) {
        fs::rename(temp, path, error);
        if (!error) return true;
    }
    removeQuietly(temp);
    // A failure caused by a stop is not logged.
    if (!stop.stop_requested()) diag::logWarn("Remote image '{}' could not be cached", request.key);
    return false;
}

// Whether two files hold the same bytes; false when either cannot be read.
bool sameContents(const fs::path& first, const fs::path& second) {
    std::error_code error;
    const auto size = fs::file_size(first, error);
    // Files of different sizes, or a missing one (file_size sets the error), differ without being
    // read, so a missing last-valid banner always gets copied.
    if (error || fs::file_size(second, error) != size || error) return false;
    std::ifstream a(first, std::ios::binary);
    std::ifstream b(second, std::ios::binary);
    std::vector<char> blockA(kCompareBlock);
    std::vector<char> blockB(kCompareBlock);
    // A short final block sets eof and fail, which ends the loop; both streams must then have
    // reached their end together.
    while (a && b) {
        a.read(blockA.data(), static_cast<std::streamsize>(blockA.size()));
        b.read(blockB.data(), static_cast<std::streamsize>(blockB.size()));
        if (a.gcount() != b.gcount() || !std::equal(blockA.begin(), blockA.begin() + a.gcount(), blockB.begin())) {
            return false;
        }
    }
    return a.eof() && b.eof();
}

// Makes `banner` the last valid banner. An unchanged banner is left alone, so the rounded copy
// derived from it stays current; a changed one is written under a temporary name and renamed, so
// the last valid banner is always a whole picture, also when the process is killed meanwhile.
bool keepAsLastValidBanner(const fs::path& banner, const fs::path& cacheDirectory) {
    const fs::path lastValid = imageCacheFile(cacheDirectory, kLastValidBannerKey);
    if (sameContents(banner, lastValid)) return true;
    fs::path temp = lastValid;
    temp += ".download";
    // copy_file without overwrite options fails on an existing file, so a leftover temporary is
    // removed first.
    removeQuietly(temp);
    std::error_code error;
    if (fs::copy_file(banner, temp, fs::copy_options::none, error) && platform::atomicReplace(temp, lastValid)) {
        return true;
    }
    removeQuietly(temp);
    return false;
}

void recordBannerResult(BannerState& banner, const fs::path& cacheDirectory, const ImageRequest& request,
                        bool success) {
    // Only the request for the configured banner's key counts; other pictures leave BannerState
    // untouched.
    if (banner.url.empty() || banner.key.empty() || request.key != banner.key) return;
    if (success && !keepAsLastValidBanner(imageCacheFile(cacheDirectory, request.key), cacheDirectory)) {
        diag::logWarn("The last valid hero banner cache could not be updated");
    }
    // Because usable is stored first, a reader that sees done set also sees the outcome; a failed
    // last-valid update does not make the banner unusable.
    banner.usable.exchange(success ? 1 : 0);
    banner.done.exchange(1);
}

}  // namespace

void ImageRequestQueue::push(ImageRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    // Notifying after the lock is released lets a woken loader take the mutex at once.
    wake_.notify_all();
}

std::optional<ImageRequest> ImageRequestQueue::waitAndTake(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stop, [&] { return !requests_.empty(); });
    // A stop wins even when requests are waiting; those stay queued untaken.
    if (stop.stop_requested()) return std::nullopt;
    ImageRequest request = std::move(requests_.front());
    requests_.pop_front();
    return request;
}

void ImageRequestQueue::wakeAll() { wake_.notify_all(); }

void runImageLoader(ImageRequestQueue& queue, BannerState& banner, const fs::path& cacheDirectory,
                    const AssetFetcher& fetch, std::stop_token stop) {
    try {
        while (!stop.stop_requested()) {
            auto request = queue.waitAndTake(stop);
            if (!request) return;
            const bool success = loadIntoCache(*request, cacheDirectory, fetch, stop);
            recordBannerResult(banner, cacheDirectory, *request, success);
        }
    } catch (const std::exception& error) {
        diag::logLine("ERROR", fmt::format("Slide image loader stopped unexpectedly: {}", error.what()));
        // done is set here too, so a reader waiting on the banner is not left waiting; usable
        // keeps whatever it held.
        banner.done.exchange(1);
    } catch (...) {
        diag::logLine("ERROR", "Slide image loader stopped with an unknown exception");
        banner.done.exchange(1);
    }
}

}  // namespace quenra::news
