#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

// The one failure and retry policy of every engine download: which finished transfers succeeded,
// which failures deserve another attempt, how long to pause, and which network path each attempt
// takes. Attempts are numbered from 1; there are at most kMaxTransferAttempts.
namespace quenra::patch {

inline constexpr int kMaxTransferAttempts = 5;

struct TransferOutcome {
    bool success = false;
    bool resumeRejected = false;  // a range request the server did not answer with 206
    bool discardPartial = false;  // the partial file cannot be resumed and must go
    bool retryable = false;
    std::string message;          // empty on success
};

// Judges a finished transfer from libcurl's code, the HTTP status (0 when none arrived), whether
// it resumed a partial file, and the transfer's error buffer (may be empty).
TransferOutcome classifyTransfer(CURLcode code, long status, bool resumed,
                                 std::string_view errorBuffer);

// Pure: whether another attempt may succeed.
bool isRetryableFailure(CURLcode code, long status, bool resumeRejected);

// Pause in milliseconds before the attempt after `failedAttempt`: 1000 * 2^min(attempt-1, 3) with
// a jitter factor of 50..150 percent. Thread-safe; touches only a process-wide atomic counter.
std::uint64_t retryDelayMs(int failedAttempt);

// The pure core of retryDelayMs: the same formula for a given clock reading and counter value.
std::uint64_t retryDelayMs(int failedAttempt, std::uint64_t clockNanoseconds,
                           std::uint64_t counter);

// Network path of one attempt.
struct NetworkFallback {
    bool ipv4Only = false;
    std::optional<std::string> proxy;  // "scheme://host:port", with any proxy authentication
};

// Attempts 1 and 3: defaults; 2 and 4: IPv4 only; 5 (and later): the system proxy when one was
// found, else IPv4 only. `systemProxy` is only looked at from attempt 5 on.
NetworkFallback networkFallbackFor(int attempt, const std::optional<std::string>& systemProxy);

// Whether an attempt with this number should ask for the system proxy.
inline bool wantsSystemProxy(int attempt) { return attempt >= kMaxTransferAttempts; }

// Adds the fallback's options to an easy handle; answers the first refusal, CURLE_OK otherwise.
CURLcode applyNetworkFallback(CURL* easy, const NetworkFallback& fallback);

}  // namespace quenra::patch
