#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <curl/curl.h>

#include "platform/native_http.h"

// Naming and fetching objects of the content-delivery network. Every CDN document is fetched by
// CdnClient::fetch; every CDN URL (documents, game files, slide pictures) comes from buildCdnUrl.
namespace quenra::remote {

inline constexpr std::string_view kCdnUserAgent = "QuenraPatcher/1.0";

// The compiled-in CDN base URL (at most 27 characters). Unscrambled on first use on each thread
// into that thread's own buffer; the view stays valid for the calling thread's lifetime.
std::string_view cdnBaseUrl();

// The request URL of `objectPath` below `baseUrl`: base without trailing slashes, "/", each
// '/'-separated segment percent-encoded (A-Z a-z 0-9 - . _ ~ kept), and with `addNonce` the
// cache-busting query "?patcher_request=<milliseconds since 1970>". Nothing when the base is not an
// https URL with a host, or the path is empty, absolute, holds '\' or NUL, or has an empty, "." or
// ".." segment.
std::optional<std::string> buildCdnUrl(std::string_view baseUrl, std::string_view objectPath, bool addNonce);

// True for the failures worth another attempt: HTTP 408, 425, 429 and 5xx, and the libcurl results
// of transient network trouble (resolve, connect, timeouts, TLS connect, resets, HTTP/2 errors).
bool isRetryableCdnFailure(CURLcode result, long responseCode);

class CdnClient {
public:
    // Sleeps for the pause between attempts; tests pass their own to stay fast. Without one the
    // client sleeps, or less once the exchange is asked to stop.
    using PauseFunction = std::function<void(std::chrono::milliseconds)>;

    explicit CdnClient(std::string baseUrl, PauseFunction pause = {});

    // Fetches one document: the system HTTP stack first, then up to four libcurl attempts with
    // pauses of 1, 2 and 4 s, all within `bounds` (its deadline ends the whole exchange, a stop
    // request ends it at once). Answers true with the complete body (1 to `maxBytes` bytes), or
    // false with one error text. Blocks the calling thread for the whole exchange (never the UI
    // thread); keeps no state between calls and may run on several threads at once.
    // `unreachable` (when given) tells after a failure whether the server could not be had at all
    // (no connection, timeouts, cancelled, only server errors) rather than answering definitely
    // (a client error status, a body too large).
    bool fetch(std::string_view objectPath, std::size_t maxBytes, std::string& body, std::string& error,
               const platform::TransferBounds& bounds = {}, std::optional<bool>* unreachable = nullptr) const;

    const std::string& baseUrl() const { return baseUrl_; }

private:
    std::string baseUrl_;
    PauseFunction pause_;
};

}  // namespace quenra::remote
