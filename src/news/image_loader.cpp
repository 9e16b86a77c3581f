#include "news/image_loader.h"

#include <exception>
#include <system_error>

#include "diag/log.h"
#include "news/image_cache.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kImageFetchBudget{60'000};

void removeQuietly(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
}

bool loadIntoCache(const ImageRequest& request, const fs::path& cacheDirectory, const AssetFetcher& fetch,
                   std::stop_token stop) {
    const auto path = imageCacheFile(cacheDirectory, request.key);
    std::error_code error;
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
    if (!stop.stop_requested()) diag::logWarn("Remote image '{}' could not be cached", request.key);
    return false;
}

void recordBannerResult(BannerState& banner, const fs::path& cacheDirectory, const ImageRequest& request,
                        bool success) {
    if (banner.url.empty() || banner.key.empty() || request.key != banner.key) return;
    if (success) {
        std::error_code error;
        fs::copy_file(imageCacheFile(cacheDirectory, request.key), imageCacheFile(cacheDirectory, kLastValidBannerKey),
                      fs::copy_options::overwrite_existing, error);
        if (error) diag::logWarn("The last valid hero banner cache could not be updated");
    }
    banner.usable.exchange(success ? 1 : 0);
    banner.done.exchange(1);
}

}  // namespace

void ImageRequestQueue::push(ImageRequest request) {
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    wake_.notify_all();
}

std::optional<ImageRequest> ImageRequestQueue::waitAndTake(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, stop, [&] { return !requests_.empty(); });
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
        banner.done.exchange(1);
    } catch (...) {
        diag::logLine("ERROR", "Slide image loader stopped with an unknown exception");
        banner.done.exchange(1);
    }
}

}  // namespace quenra::news
