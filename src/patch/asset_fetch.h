#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

#include "patch/transfer_hooks.h"

// One HTTPS resource into one file, with up to five attempts inside a time budget; used for the
// new patcher executable and for slide and banner pictures. Blocks the calling thread; reentrant.
namespace quenra::patch {

struct AssetFetchOptions {
    RetryDelayFunction retryDelay;    // empty: the retry policy's jittered delay
    ProxyLookupFunction proxyLookup;  // empty: the system's proxy configuration (asked once, from attempt 5)
};

// True when `destination` holds the complete, non-empty body of a 2xx answer. On false after any
// attempt was made, `destination` does not exist. A stop request aborts a running transfer and
// ends the pause between attempts. `budgetMs` bounds all attempts and pauses together.
// `maxBytes` is the largest body accepted: a larger one ends the fetch as soon as it would pass the
// limit, with a warning in the log and without retry; no more than `maxBytes` reach the disk.
bool fetchAsset(const std::string& url, const std::filesystem::path& destination, std::stop_token stop,
                std::int64_t budgetMs, std::uint64_t maxBytes, const AssetFetchOptions& options = {});

}  // namespace quenra::patch
