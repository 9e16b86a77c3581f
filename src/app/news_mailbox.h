#pragma once

#include <atomic>
#include <mutex>

#include "news/news_client.h"

namespace quenra::app {

// The hand-over of the news result from the news thread to the UI thread: the news thread fills
// `result` under `mutex`, then sets `ready`; the UI thread moves the result out once.
struct NewsMailbox {
    std::mutex mutex;
    news::NewsResult result;
    std::atomic<bool> ready{false};
};

}  // namespace quenra::app
