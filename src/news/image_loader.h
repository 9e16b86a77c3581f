#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>

// The loader of remote pictures: one thread takes requests in order, downloads each picture into
// the image cache unless a valid copy is there, and keeps the last banner that downloaded correctly.
namespace quenra::news {

struct ImageRequest {
    std::string key;
    std::string url;
};

// First-in first-out requests shared by the UI thread (producer) and the loader (consumer).
class ImageRequestQueue {
public:
    // Appends and wakes every waiter.
    void push(ImageRequest request);
    // Waits until a request is there or a stop is requested; empty answer on stop.
    std::optional<ImageRequest> waitAndTake(std::stop_token stop);
    // Wakes every waiter (after a stop request).
    void wakeAll();

private:
    std::mutex mutex_;
    std::condition_variable_any wake_;
    std::deque<ImageRequest> requests_;
};

// What the loader tells the page about the hero banner. `usable` is written before `done`.
struct BannerState {
    std::string url;  // the configured banner URL (empty: no banner)
    std::string key;  // its cache key
    std::atomic<std::uint8_t> done{0};
    std::atomic<std::uint8_t> usable{0};
};

// Downloads `url` into `destination` within `budget`; answers success and leaves no file on failure.
using AssetFetcher = std::function<bool(const std::string& url, const std::filesystem::path& destination,
                                        std::stop_token stop, std::chrono::milliseconds budget)>;

// The loader thread's body; returns when a stop is requested (or after an unexpected error, which
// it logs). Pictures go to `cacheDirectory`.
void runImageLoader(ImageRequestQueue& queue, BannerState& banner, const std::filesystem::path& cacheDirectory,
                    const AssetFetcher& fetch, std::stop_token stop);

}  // namespace quenra::news
