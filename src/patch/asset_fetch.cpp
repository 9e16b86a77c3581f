/*
 * Downloads one HTTPS URL into one file with libcurl, retrying inside a single time budget.
 * fetchAsset fixes a deadline, then on each attempt creates a fresh easy handle, truncates the
 * destination and passes both to runAttempt, which configures and performs the transfer.
 * writeLimited caps the bytes written and abortOnStop lets the stop token cancel a running
 * transfer. A failed attempt deletes the file, and the retry policy decides whether to pause in
 * pauseUnlessStopped and try again. The system proxy is looked up at most once per call and reused
 * by later attempts.
 */
#include "patch/asset_fetch.h"

#include <chrono>
#include <climits>
#include <cstdint>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "diag/log.h"
#include "patch/retry_policy.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/system_proxy.h"
#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"

namespace quenra::patch {
namespace fs = platform::fsx;
using Clock = std::chrono::steady_clock;

namespace {

// Owns one easy handle and cleans it up on scope exit. The handle is null when creation failed,
// which fetchAsset checks before using it.
struct EasyHandle {
    CURL* handle = platform::newTransferHandle();
    ~EasyHandle() {
        if (handle) curl_easy_cleanup(handle);
    }
};

// The destination stream with the number of bytes it may still take.
struct LimitedSink {
    std::FILE* out = nullptr;
    std::uint64_t room = 0;
    bool exceeded = false;
};

// libcurl calls this for each received piece. A piece larger than the remaining room is refused
// whole: with maxBytes 100 and two pieces of 60, the first is written and the second ends the
// transfer with 60 bytes on disk. A short fwrite also returns less than asked, which libcurl
// treats as a write error as well.
std::size_t writeLimited(char* data, std::size_t size, std::size_t count, void* user) {
    auto* sink = static_cast<LimitedSink*>(user);
    const std::size_t bytes = size * count;
    if (bytes > sink->room) {
        // A short count makes libcurl end the transfer with a write error.
        sink->exceeded = true;
        return 0;
    }
    const std::size_t written = std::fwrite(data, 1, bytes, sink->out);
    sink->room -= written;
    return written;
}

// A non-zero return makes libcurl abort the running transfer, so a stop is noticed during a
// download and not only between attempts.
int abortOnStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::stop_token*>(user)->stop_requested() ? 1 : 0;
}

// Sleeps for `duration` unless a stop is requested first.
void pauseUnlessStopped(std::chrono::milliseconds duration, const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The predicate is always false and nothing notifies this local variable, so the wait ends
    // only when the duration runs out or the stop request wakes it.
    wake.wait_for(lock, stop, duration, [] { return false; });
}

struct AttemptResult {
    CURLcode code = CURLE_FAILED_INIT;
    long status = 0;
    bool closed = false;
};

// libcurl writes into errorBuffer, so the buffer must outlive the handle. It is cleared first so
// the log never shows a message left over from an earlier attempt.
AttemptResult runAttempt(CURL* easy, LimitedSink& sink, const std::string& url, int attempt, long remainingMs,
                         const std::optional<std::string>& proxy, const std::stop_token& stop, char* errorBuffer) {
    AttemptResult result;
    errorBuffer[0] = '\0';
    const NetworkFallback fallback = networkFallbackFor(attempt, proxy);
    CURLcode setup = CURLE_OK;
    // Once an option fails, all later ones are skipped and the attempt reports CURLE_FAILED_INIT
    // without performing.
    auto set = [&](CURLoption option, auto value) {
        if (setup == CURLE_OK) setup = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_WRITEFUNCTION, &writeLimited);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&sink));
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    set(CURLOPT_FRESH_CONNECT, 0L);
    set(CURLOPT_XFERINFOFUNCTION, &abortOnStop);
    set(CURLOPT_XFERINFODATA, const_cast<void*>(static_cast<const void*>(&stop)));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, 5L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (setup == CURLE_OK) setup = platform::applySystemTrustStore(easy);
    set(CURLOPT_FAILONERROR, 1L);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 200L);
    set(CURLOPT_CONNECTTIMEOUT_MS, std::min(remainingMs, 30000L));
    set(CURLOPT_TIMEOUT_MS, std::min(remainingMs, static_cast<long>(INT_MAX)));
    set(CURLOPT_LOW_SPEED_LIMIT, 256L);
    set(CURLOPT_LOW_SPEED_TIME, 90L);
    if (setup == CURLE_OK) setup = applyNetworkFallback(easy, fallback);

    if (setup == CURLE_OK) {
        result.code = curl_easy_perform(easy);
        // With FAILONERROR, a status of 400 or more ends perform with an error code. The status is
        // still read so that the retry decision and the log can use it; it stays 0 when no answer
        // arrived.
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.status);
    } else {
        result.code = CURLE_FAILED_INIT;
    }
    return result;
}

}  // namespace

bool fetchAsset(const std::string& url, const fs::path& destination, std::stop_token stop, std::int64_t budgetMs,
                std::uint64_t maxBytes, const AssetFetchOptions& options) {
    if (url.empty() || destination.empty() || stop.stop_requested() || budgetMs <= 0 || maxBytes == 0) return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(budgetMs);
    // An empty outer optional means not yet asked; an empty inner one means asked, with no proxy
    // as the answer.
    std::optional<std::optional<std::string>> proxy;  // asked once per call, from attempt 5 on
    char errorBuffer[CURL_ERROR_SIZE];

    for (int attempt = 1; attempt <= kMaxTransferAttempts && !stop.stop_requested(); ++attempt) {
        const auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (remaining < 1) return false;

        EasyHandle easy;
        if (!easy.handle) return false;
        // "wb" truncates the file, so each attempt starts empty instead of appending to a failed
        // one.
        std::FILE* out = platform::openFile(destination, "wb");
        if (!out) return false;
        if (wantsSystemProxy(attempt) && !proxy) {
            proxy = options.proxyLookup ? options.proxyLookup(url) : platform::proxyForUrl(url);
        }
        const std::optional<std::string> noProxy;
        LimitedSink sink{.out = out, .room = maxBytes, .exceeded = false};
        AttemptResult result = runAttempt(easy.handle, sink, url, attempt,
                                          static_cast<long>(std::min<std::int64_t>(remaining, LONG_MAX)),
                                          proxy ? *proxy : noProxy, stop, errorBuffer);
        // A failed fclose may mean buffered data never reached the disk, so the attempt cannot
        // count as a success.
        result.closed = std::fclose(out) == 0;
        std::error_code error;
        const std::uintmax_t size = fs::file_size(destination, error);
        // An empty body counts as a failure even with a 2xx status.
        if (result.code == CURLE_OK && result.status >= 200 && result.status <= 299 && result.closed && !error &&
            size > 0) {
            return true;
        }

        fs::remove(destination, error);
        if (sink.exceeded) {
            // The same object would be as large on the next attempt.
            diag::logWarn("CDN asset '{}' is larger than the limit of {} bytes", url, maxBytes);
            return false;
        }
        if (attempt == kMaxTransferAttempts || stop.stop_requested() ||
            !isRetryableFailure(result.code, result.status, false)) {
            return false;
        }
        const std::uint64_t delay = options.retryDelay ? options.retryDelay(attempt) : retryDelayMs(attempt);
        // A pause that would reach the deadline leaves no time for another attempt, so the fetch
        // ends here instead of sleeping.
        if (Clock::now() + std::chrono::milliseconds(delay) >= deadline) return false;
        diag::logWarn("CDN asset attempt {}/{} failed with HTTP {} ({}); retrying in {} ms", attempt,
                      kMaxTransferAttempts, result.status,
                      errorBuffer[0] ? errorBuffer : curl_easy_strerror(result.code), delay);
        pauseUnlessStopped(std::chrono::milliseconds(delay), stop);
    }
    return false;
}

}  // namespace quenra::patch
