/*
 * Decides what a finished libcurl transfer means and how the next attempt is made.
 * classifyTransfer turns the code and status into success, retry and discard flags plus a message,
 * with isRetryableFailure judging retries. retryDelayMs spaces attempts with jitter drawn from the
 * clock and a shared counter. networkFallbackFor picks each attempt's network path, and
 * applyNetworkFallback sets it on the easy handle.
 */
#include "patch/retry_policy.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include <fmt/format.h>

namespace quenra::patch {
namespace {

bool is2xx(long status) { return status >= 200 && status <= 299; }

bool isRetryableCode(CURLcode code) {
    switch (code) {
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_HTTP2:
        case CURLE_PARTIAL_FILE:
        case CURLE_OPERATION_TIMEDOUT:
        case CURLE_RANGE_ERROR:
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

// Shared by every caller, so delays computed at the same clock reading still differ in their
// counter input.
std::atomic<std::uint64_t> delayCounter{0};

}  // namespace

bool isRetryableFailure(CURLcode code, long status, bool resumeRejected) {
    // 408, 425, 429 and every 5xx count as transient; any other status fails for good unless
    // libcurl's code is retryable or a resume was refused.
    return resumeRejected || status == 408 || status == 425 || status == 429 || status >= 500 ||
           isRetryableCode(code);
}

TransferOutcome classifyTransfer(CURLcode code, long status, bool resumed,
                                 std::string_view errorBuffer) {
    TransferOutcome outcome;
    // A resumed transfer succeeds only on 206, because a 200 answer to a range request carries the
    // whole body, which cannot be appended to the partial file.
    outcome.success = code == CURLE_OK && is2xx(status) && (!resumed || status == 206);
    outcome.resumeRejected = resumed && status != 206;
    // The partial file goes on any non-2xx status, including 0 when no response came. For example,
    // a resumed transfer with code CURLE_OPERATION_TIMEDOUT and status 206 keeps it and is
    // retryable.
    outcome.discardPartial =
        !is2xx(status) || (resumed && (status != 206 || code == CURLE_RANGE_ERROR));
    if (outcome.success) return outcome;

    outcome.retryable = isRetryableFailure(code, status, outcome.resumeRejected);
    if (code != CURLE_OK) {
        const bool detailed = !errorBuffer.empty();
        outcome.message = fmt::format("Network transfer failed: {}{}{}", curl_easy_strerror(code),
                                      detailed ? " - " : "", detailed ? errorBuffer : "");
    } else {
        // libcurl finished cleanly, so the status decides; this also covers a 200 given to a
        // resume request.
        outcome.message = fmt::format("Server returned HTTP {}", status);
    }
    if (outcome.resumeRejected) outcome.message += " (server rejected the resume request)";
    return outcome;
}

std::uint64_t retryDelayMs(int failedAttempt, std::uint64_t clockNanoseconds,
                           std::uint64_t counter) {
    // Attempt 1 waits about 1 s, 2 about 2 s, 3 about 4 s, and 4 or later about 8 s; attempts
    // below 1 count as 1.
    const int exponent = std::clamp(failedAttempt - 1, 0, 3);
    const std::uint64_t base = 1000ULL << exponent;
    // Multiplying by the odd constant makes consecutive counters differ in many bits, not just the
    // lowest.
    const std::uint64_t mixed = clockNanoseconds ^ (counter * 0x9E3779B97F4A7C15ULL);
    // For example, failedAttempt 2 with mixed % 101 == 30 gives a factor of 80, so 2000 * 80 / 100
    // = 1600 ms.
    const std::uint64_t factor = 50 + mixed % 101;
    return base * factor / 100;
}

std::uint64_t retryDelayMs(int failedAttempt) {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    const auto nanoseconds =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count());
    // fetch_add returns the previous value, so each call in the process gets its own counter.
    return retryDelayMs(failedAttempt, nanoseconds, delayCounter.fetch_add(1));
}

NetworkFallback networkFallbackFor(int attempt, const std::optional<std::string>& systemProxy) {
    NetworkFallback fallback;
    if (attempt >= kMaxTransferAttempts) {
        // An empty proxy string counts as none, so IPv4 only is used instead.
        if (systemProxy && !systemProxy->empty()) {
            fallback.proxy = systemProxy;
        } else {
            fallback.ipv4Only = true;
        }
    } else {
        // Before the last attempt, even numbers force IPv4, so a failing IPv6 route still gets
        // IPv4 attempts.
        fallback.ipv4Only = attempt % 2 == 0;
    }
    return fallback;
}

CURLcode applyNetworkFallback(CURL* easy, const NetworkFallback& fallback) {
    if (fallback.ipv4Only) {
        // Each refusal returns at once, leaving the later options unset.
        if (CURLcode code = curl_easy_setopt(easy, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4)) {
            return code;
        }
    }
    if (fallback.proxy) {
        if (CURLcode code = curl_easy_setopt(easy, CURLOPT_PROXY, fallback.proxy->c_str())) {
            return code;
        }
        // CURLAUTH_ANY lets libcurl use whichever authentication method the proxy offers.
        if (CURLcode code = curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_ANY)) return code;
    }
    return CURLE_OK;
}

}  // namespace quenra::patch
