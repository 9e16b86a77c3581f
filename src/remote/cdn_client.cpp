/*
 * Turns CDN object paths into https request URLs and fetches one size-bounded document per call.
 * fetch builds the URL with a millisecond nonce and tries the platform's native HTTP stack once.
 * It then runs up to four libcurl attempts, each on a fresh easy handle set up by configure and
 * run by performAttempt, with writeToSink collecting the body into a BoundedSink capped at the
 * caller's byte limit. Between attempts it waits 1, 2 then 4 s, through the injected pause
 * function or a stop-aware sleep. Every step checks the shared TransferBounds, and
 * isRetryableCdnFailure decides which failures earn another attempt.
 */
#include "remote/cdn_client.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "build_config.h"
#include "diag/log.h"
#include "platform/files.h"
#include "platform/native_http.h"
#include "platform/process_info.h"
#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"

namespace quenra::remote {
namespace {

// These are the libcurl attempts after the native one. Attempts 2 and 4 resolve IPv4 only, and
// only attempts 1 to 3 are followed by a pause.
constexpr int kCurlAttempts = 4;
// Printed as the attempt total although at most four libcurl attempts run (the native attempt
// makes five transports in all).
constexpr int kReportedAttempts = 5;
// Holds up to 27 characters of the base URL plus the terminating NUL; cdnBaseUrl cuts a longer
// compiled-in length to fit.
constexpr std::size_t kBaseUrlBufferSize = 28;

// Bounded in-memory sink: the transfer is cut as soon as the body would pass the limit, so a
// hostile answer never allocates more than the limit.
struct BoundedSink {
    std::string body;
    // This is the caller's maxBytes; a limit of 0 refuses every non-empty chunk.
    std::size_t limit = 0;
    // Set when a chunk was refused for size, so fetch can tell an oversized answer from other
    // write failures, which libcurl reports with the same write error.
    bool exceeded = false;
};

// This is libcurl's write callback. Returning anything but size*count makes libcurl abort the
// transfer with a write error, which is how both a bad call and the byte limit end it.
size_t writeToSink(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<BoundedSink*>(userData);
    if (!data || !sink) return 0;
    // Refuses a size*count product that would wrap around, before it is computed.
    if (size != 0 && count > SIZE_MAX / size) return 0;
    const std::size_t bytes = size * count;
    // The room left is the limit minus what is stored, clamped at zero. With limit 100, 90 bytes
    // stored and a 20-byte chunk, 20 > 10, so the chunk is dropped whole and the sink is marked
    // exceeded instead of keeping a cut body.
    if (bytes > sink->limit - std::min(sink->limit, sink->body.size())) {
        sink->exceeded = true;
        return 0;
    }
    sink->body.append(data, bytes);
    return bytes;
}

// This is the RFC 3986 unreserved set; appendEncoded percent-encodes every other byte.
bool isUnreserved(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// Writes each byte as itself when unreserved, otherwise as '%' plus two uppercase hex digits. A
// space (0x20) becomes %20 and byte 0xC3 becomes %C3, so multibyte UTF-8 is encoded byte by byte.
void appendEncoded(std::string& out, std::string_view segment) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (char raw : segment) {
        // The cast keeps bytes above 0x7F from going negative, so the shifts index kHex within
        // 0..15.
        const auto c = static_cast<unsigned char>(raw);
        if (isUnreserved(c)) {
            out.push_back(raw);
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
}

// This deleter lets the unique_ptr in fetch hand each easy handle back to libcurl on every return
// path.
struct CurlEasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct AttemptResult {
    CURLcode result = CURLE_OK;
    // Stays 0 when no HTTP status arrived (setup refused, or no connection), which fetch reads as
    // "the server gave no answer".
    long responseCode = 0;
    std::string errorText;  // the error buffer's text
};

// Applies the request settings in their fixed order; the first one libcurl refuses ends the setup.
// libcurl's progress callback: a non-zero answer aborts the transfer.
int abortWhenBoundsEnd(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // libcurl polls this during the transfer, so a stop request or an expired deadline ends a
    // running attempt, which then reports CURLE_ABORTED_BY_CALLBACK.
    const auto* bounds = static_cast<const platform::TransferBounds*>(data);
    return bounds->stopped() || bounds->expired() ? 1 : 0;
}

// Every option points into objects the caller owns (url, sink, errorBuffer, bounds). The clamp of
// timeoutMs to at least 1 ms matters because 0 means no timeout to libcurl. With 5 s left an
// attempt gets 5000 ms; with 40 s left it gets 20000.
CURLcode configure(CURL* handle, const std::string& url, BoundedSink& sink, char* errorBuffer, bool ipv4Only,
                   const platform::TransferBounds& bounds) {
    // One attempt gets 20 s at most, and never more than the whole exchange has left.
    const long timeoutMs = std::max(1L, static_cast<long>(bounds.remaining(std::chrono::milliseconds(20000)).count()));
    CURLcode result = CURLE_OK;
    // This comma fold runs each step lambda only while result is still CURLE_OK, so the first
    // refused option keeps its code and the rest are skipped.
    const auto apply = [&result](auto&&... steps) { ((result == CURLE_OK ? (void)(result = steps()) : void()), ...); };
    // Redirects are followed up to 5 times, but the first URL and every redirect target are
    // limited to https. Peer and host are verified against the system trust store, and a transfer
    // under 256 bytes/s for 30 s is aborted.
    apply([&] { return curl_easy_setopt(handle, CURLOPT_URL, url.c_str()); },
          [&] { return curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeToSink); },
          [&] { return curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink); },
          [&] { return curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer); },
          [&] { return curl_easy_setopt(handle, CURLOPT_USERAGENT, kCdnUserAgent.data()); },
          [&] { return curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)); },
          [&] { return curl_easy_setopt(handle, CURLOPT_FRESH_CONNECT, 0L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https"); },
          [&] { return curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https"); },
          [&] { return curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L); },
          [&] { return platform::applySystemTrustStore(handle); },
          [&] { return curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 200L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 10000L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, timeoutMs); },
          [&] { return curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortWhenBoundsEnd); },
          [&] { return curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &bounds); },
          [&] { return curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 256L); },
          [&] { return curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, 30L); },
          [&] {
              // Combined with the attempt number, consecutive attempts alternate between automatic
              // and IPv4-only resolution.
              return curl_easy_setopt(handle, CURLOPT_IPRESOLVE,
                                      ipv4Only ? static_cast<long>(CURL_IPRESOLVE_V4)
                                               : static_cast<long>(CURL_IPRESOLVE_WHATEVER));
          });
    return result;
}

// A refused option is reported as CURLE_FAILED_INIT without contacting the server, so responseCode
// stays 0.
AttemptResult performAttempt(CURL* handle, const std::string& url, BoundedSink& sink, bool ipv4Only,
                             const platform::TransferBounds& bounds) {
    AttemptResult attempt;
    std::array<char, CURL_ERROR_SIZE> errorBuffer{};
    const CURLcode setup = configure(handle, url, sink, errorBuffer.data(), ipv4Only, bounds);
    if (setup != CURLE_OK) {
        attempt.result = CURLE_FAILED_INIT;
    } else {
        attempt.result = curl_easy_perform(handle);
        // Read even after a failed perform: a transfer that got a status line before failing still
        // reports it, and fetch uses it for the retry and definiteness decisions.
        curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &attempt.responseCode);
    }
    // Copied out because errorBuffer lives only in this frame. When setup failed or libcurl left
    // no message the text is empty, and fetch then falls back to curl_easy_strerror.
    attempt.errorText = errorBuffer.data();
    return attempt;
}

// Sleeps, or less when a stop is requested meanwhile.
void sleepUnlessStopped(std::chrono::milliseconds duration, std::stop_token stop) {
    // A private mutex and condition variable are enough: nothing notifies them, and the stop_token
    // overload of condition_variable_any wakes the wait when stop is requested.
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false, so the wait returns only at the timeout or on a stop request;
    // a spurious wakeup just waits again.
    wake.wait_for(lock, stop, duration, [] { return false; });
}

}  // namespace

// Each compiled-in byte is XORed with a key derived from its index. The result is built once per
// thread, and the view is taken from data() alone, so it ends at the first NUL in the buffer.
std::string_view cdnBaseUrl() {
    thread_local std::array<char, kBaseUrlBufferSize> buffer{};
    thread_local bool unscrambled = false;
    if (!unscrambled) {
        // Caps the length at 27 so the terminating NUL always fits.
        const std::size_t length = std::min(build::kCdnBaseUrlLength, kBaseUrlBufferSize - 1);
        for (std::size_t i = 0; i < length; ++i) {
            const auto key = static_cast<std::uint8_t>((0x5A + i * 29) & 0xFF);
            buffer[i] = static_cast<char>(build::kCdnBaseUrlScrambled[i] ^ key);
        }
        buffer[length] = '\0';
        unscrambled = true;
    }
    return std::string_view(buffer.data());
}

// For example, path "a b/c.json" yields "<base>/a%20b/c.json", while "a//b", "a/" and "x/../y"
// yield nothing.
std::optional<std::string> buildCdnUrl(std::string_view baseUrl, std::string_view objectPath, bool addNonce) {
    constexpr std::string_view kScheme = "https://";
    if (baseUrl.size() <= 7 || baseUrl.substr(0, kScheme.size()) != kScheme) return std::nullopt;
    if (objectPath.empty() || objectPath.front() == '/' || objectPath.front() == '\\' ||
        objectPath.find('\\') != std::string_view::npos || objectPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    while (!baseUrl.empty() && baseUrl.back() == '/') baseUrl.remove_suffix(1);
    if (baseUrl.size() <= kScheme.size()) return std::nullopt;

    std::string url(baseUrl);
    url.push_back('/');
    std::string_view rest = objectPath;
    // Walks the path one '/' at a time; the last segment is the one with no slash after it, so a
    // trailing slash leaves an empty final segment and the URL is refused.
    while (true) {
        const auto slash = rest.find('/');
        const std::string_view segment = rest.substr(0, slash);
        if (segment.empty() || segment == "." || segment == "..") return std::nullopt;
        appendEncoded(url, segment);
        if (slash == std::string_view::npos) break;
        url.push_back('/');
        rest.remove_prefix(slash + 1);
    }
    if (addNonce) {
        // currentTime100ns counts 100-ns units, so dividing by 10000 gives milliseconds. Two calls
        // share a query only if they fall in the same millisecond.
        url += fmt::format("?patcher_request={}", platform::currentTime100ns() / 10000);
    }
    return url;
}

// A retryable status wins over any curl result; otherwise only the listed transport results
// qualify. So a 404 with CURLE_OK, the write error from the byte limit, or a certificate
// verification failure all end the retries.
bool isRetryableCdnFailure(CURLcode result, long responseCode) {
    if (responseCode == 408 || responseCode == 425 || responseCode == 429 || responseCode >= 500) return true;
    switch (result) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_AGAIN:
        case CURLE_HTTP2_STREAM:
            return true;
        default:
            return false;
    }
}

CdnClient::CdnClient(std::string baseUrl, PauseFunction pause)
    : baseUrl_(std::move(baseUrl)), pause_(std::move(pause)) {}

// The error text always ends with the native stack's error, since libcurl runs only after that
// stack failed.
bool CdnClient::fetch(std::string_view objectPath, std::size_t maxBytes, std::string& body, std::string& error,
                      const platform::TransferBounds& bounds, std::optional<bool>* unreachable) const {
    bool answeredDefinitely = false;
    const auto url = buildCdnUrl(baseUrl_, objectPath, true);
    if (!url) {
        error = fmt::format("invalid CDN object path '{}'", objectPath);
        return false;
    }

    std::string nativeError;
    // A native success returns at once; libcurl is only the fallback, and the native error is kept
    // for the final message.
    if (platform::nativeHttpGet(*url, maxBytes, body, nativeError, bounds)) return true;
    diag::logWarn("Native {} HTTP failed for '{}': {}; trying libcurl", platform::systemNameInTexts(), objectPath,
                  nativeError);

    std::string lastError;
    for (int attempt = 1; attempt <= kCurlAttempts; ++attempt) {
        // Checked before each attempt, so a stop or deadline that arrived during the pause ends
        // the loop before a new handle is made.
        if (bounds.stopped() || bounds.expired()) {
            lastError = fmt::format("CDN request for '{}' {}", objectPath,
                                    bounds.stopped() ? "cancelled" : "gave up: no answer within its time limit");
            break;
        }
        std::unique_ptr<CURL, CurlEasyFree> handle(platform::newTransferHandle());
        // A handle-creation failure returns at once and leaves *unreachable as it was.
        if (!handle) {
            body.clear();
            error = "unable to initialize the CDN request";
            return false;
        }
        const bool ipv4Only = attempt % 2 == 0;
        // A fresh sink per attempt keeps a partial body from a failed attempt out of the next one.
        BoundedSink sink;
        sink.limit = maxBytes;
        const AttemptResult result = performAttempt(handle.get(), *url, sink, ipv4Only, bounds);
        // Freed at once, because the handle still holds pointers to this attempt's sink and to the
        // error buffer of performAttempt's finished frame.
        handle.reset();

        const bool httpOk = result.responseCode >= 200 && result.responseCode <= 299;
        // Success needs a transfer without error, a 2xx status and a non-empty body within the
        // limit. An empty 200 answer counts as a failure and, since CURLE_OK with 200 is not
        // retryable, ends the loop.
        if (result.result == CURLE_OK && httpOk && !sink.body.empty() && !sink.exceeded) {
            body = std::move(sink.body);
            return true;
        }
        // The byte limit is tested first because an exceeded sink also makes libcurl fail with a
        // write error, whose text would hide the real reason.
        if (sink.exceeded) {
            lastError = fmt::format("CDN response for '{}' exceeds {} bytes", objectPath, maxBytes);
        } else if (result.result == CURLE_ABORTED_BY_CALLBACK ||
                   (result.result == CURLE_OPERATION_TIMEDOUT && bounds.expired())) {
            // An abort by abortWhenBoundsEnd, or a libcurl timeout once the whole deadline has
            // passed, ends the exchange, since no further attempt fits.
            lastError = fmt::format("CDN request for '{}' {}", objectPath,
                                    bounds.stopped() ? "cancelled" : "gave up: no answer within its time limit");
            break;
        } else if (result.result != CURLE_OK) {
            // Prefers libcurl's detailed error-buffer text over the generic strerror of the code.
            lastError = fmt::format("CDN request for '{}' failed: {}", objectPath,
                                    result.errorText.empty() ? curl_easy_strerror(result.result) : result.errorText);
        } else {
            // Reached by a completed transfer with a non-2xx status, or a 2xx with an empty body.
            lastError = fmt::format("CDN request for '{}' returned HTTP {}", objectPath, result.responseCode);
        }

        // A definite answer is a body too large or any received status that is not retryable (a
        // 404, say). A connection failure (status 0) or a 503 keeps the server counted as
        // unreachable.
        if (sink.exceeded || (result.responseCode != 0 && !isRetryableCdnFailure(result.result, result.responseCode))) {
            answeredDefinitely = true;
        }
        if (sink.exceeded || attempt == kCurlAttempts || !isRetryableCdnFailure(result.result, result.responseCode)) {
            break;
        }
        // Pauses double: 1000, 2000 and 4000 ms after attempts 1, 2 and 3; attempt 4 never reaches
        // this line.
        const std::chrono::milliseconds pause(1000L << (attempt - 1));
        // remaining() gives the pause capped at what the exchange has left, so a smaller value
        // means the pause would end past the deadline. With 1.5 s left before a 2 s pause, the
        // loop stops here.
        if (bounds.remaining(pause) < pause) {
            lastError += "; no time left for another attempt";
            break;
        }
        diag::logWarn("CDN request attempt {}/{} via {} failed: {}; retrying in {} ms", attempt, kReportedAttempts,
                      fmt::format("direct HTTP/1.1 {}", ipv4Only ? "IPv4" : "automatic IP"), lastError,
                      pause.count());
        if (pause_) {
            pause_(pause);
        } else {
            sleepUnlessStopped(pause, bounds.stop);
        }
    }
    // Cleared on this failure path so callers never see a partial answer.
    body.clear();
    error = fmt::format("{}; native {} HTTP also failed: {}", lastError, platform::systemNameInTexts(), nativeError);
    // Written only here: a native or libcurl success and a handle failure leave it untouched.
    if (unreachable) *unreachable = !answeredDefinitely;
    return false;
}

}  // namespace quenra::remote
