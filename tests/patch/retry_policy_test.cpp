/*
 * Covers the retry policy's functions, with a real curl handle used only in the last test.
 * classifyTransfer turns a finished transfer, given as a curl code, HTTP status, resume flag and
 * error text, into success, resume-rejected, discard-partial and retryable flags plus a message.
 * isRetryableFailure sorts statuses and codes. retryDelayMs gives a delay that grows with the
 * attempt number and varies with its other two arguments. networkFallbackFor picks IPv4-only and
 * proxy settings by attempt.
 */
#include "patch/retry_policy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quenra::patch {
namespace {

// One row per transfer; the fields after errorBuffer are the expected outcome.
struct ClassificationCase {
    const char* name;
    CURLcode code;
    long status;
    bool resumed;
    const char* errorBuffer;
    bool success;
    bool resumeRejected;
    bool discardPartial;
    bool retryable;
    std::string message;
};

TEST(RetryPolicyTest, ClassifiesFinishedTransfers) {
    // The expected messages use curl_easy_strerror, so they follow whatever wording the linked
    // libcurl uses.
    const std::string timeoutText = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
    const std::string writeText = curl_easy_strerror(CURLE_WRITE_ERROR);
    // A 200 answer to a resumed request counts as a rejected resume and discards the partial data.
    // A timeout after a 200 keeps the partial data, while one before any status discards it. A
    // write error is neither retried nor discarded.
    const std::vector<ClassificationCase> cases = {
        {"fresh 200", CURLE_OK, 200, false, "", true, false, false, false, ""},
        {"resumed 206", CURLE_OK, 206, true, "", true, false, false, false, ""},
        {"fresh 204", CURLE_OK, 204, false, "", true, false, false, false, ""},
        {"resumed 200", CURLE_OK, 200, true, "", false, true, true, true,
         "Server returned HTTP 200 (server rejected the resume request)"},
        {"resumed 416", CURLE_HTTP_RETURNED_ERROR, 416, true, "The requested URL returned error: 416",
         false, true, true, true,
         std::string("Network transfer failed: ") + curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR) +
             " - The requested URL returned error: 416 (server rejected the resume request)"},
        {"timeout before status", CURLE_OPERATION_TIMEDOUT, 0, false, "", false, false, true, true,
         "Network transfer failed: " + timeoutText},
        {"timeout mid-body after 200", CURLE_OPERATION_TIMEDOUT, 200, false,
         "Operation timed out after 30000 milliseconds", false, false, false, true,
         "Network transfer failed: " + timeoutText +
             " - Operation timed out after 30000 milliseconds"},
        {"resumed range error", CURLE_RANGE_ERROR, 206, true, "", false, false, true, true,
         std::string("Network transfer failed: ") + curl_easy_strerror(CURLE_RANGE_ERROR)},
        {"404", CURLE_HTTP_RETURNED_ERROR, 404, false, "", false, false, true, false,
         std::string("Network transfer failed: ") + curl_easy_strerror(CURLE_HTTP_RETURNED_ERROR)},
        {"write error", CURLE_WRITE_ERROR, 200, false, "", false, false, false, false,
         "Network transfer failed: " + writeText},
        {"status 0 code 0", CURLE_OK, 0, false, "", false, false, true, false,
         "Server returned HTTP 0"},
    };
    for (const auto& c : cases) {
        const TransferOutcome outcome = classifyTransfer(c.code, c.status, c.resumed, c.errorBuffer);
        EXPECT_EQ(outcome.success, c.success) << c.name;
        EXPECT_EQ(outcome.resumeRejected, c.resumeRejected) << c.name;
        EXPECT_EQ(outcome.discardPartial, c.discardPartial) << c.name;
        EXPECT_EQ(outcome.retryable, c.retryable) << c.name;
        EXPECT_EQ(outcome.message, c.message) << c.name;
    }
}

TEST(RetryPolicyTest, RetryableStatusesAndCodes) {
    // 408, 425, 429 and the 5xx statuses shown are retried; the other 4xx statuses shown are not.
    for (long status : {408L, 425L, 429L, 500L, 502L, 503L, 599L}) {
        EXPECT_TRUE(isRetryableFailure(CURLE_HTTP_RETURNED_ERROR, status, false)) << status;
    }
    for (long status : {400L, 401L, 403L, 404L, 410L, 416L}) {
        EXPECT_FALSE(isRetryableFailure(CURLE_HTTP_RETURNED_ERROR, status, false)) << status;
    }
    for (CURLcode code : {CURLE_COULDNT_RESOLVE_HOST, CURLE_COULDNT_CONNECT, CURLE_HTTP2,
                          CURLE_PARTIAL_FILE, CURLE_OPERATION_TIMEDOUT, CURLE_RANGE_ERROR,
                          CURLE_SSL_CONNECT_ERROR, CURLE_GOT_NOTHING, CURLE_SEND_ERROR,
                          CURLE_RECV_ERROR, CURLE_AGAIN, CURLE_HTTP2_STREAM}) {
        EXPECT_TRUE(isRetryableFailure(code, 0, false)) << code;
    }
    for (CURLcode code : {CURLE_WRITE_ERROR, CURLE_PEER_FAILED_VERIFICATION,
                          CURLE_ABORTED_BY_CALLBACK, CURLE_URL_MALFORMAT,
                          CURLE_UNSUPPORTED_PROTOCOL}) {
        EXPECT_FALSE(isRetryableFailure(code, 0, false)) << code;
    }
    // A resumed request answered with 200 counts as retryable, matching the "resumed 200" row
    // above.
    EXPECT_TRUE(isRetryableFailure(CURLE_OK, 200, true));
}

TEST(RetryPolicyTest, DelayRangesByAttempt) {
    struct Range {
        int attempt;
        std::uint64_t low;
        std::uint64_t high;
    };
    // Each range doubles per attempt, from 500–1500 at attempt 1 up to 4000–12000 at attempt 4;
    // attempt 7 shows that the range stops growing there.
    for (const Range& r : {Range{1, 500, 1500}, Range{2, 1000, 3000}, Range{3, 2000, 6000},
                           Range{4, 4000, 12000}, Range{7, 4000, 12000}}) {
        // 2000 draws per attempt check that the random delay never leaves its range.
        for (int i = 0; i < 2000; ++i) {
            const std::uint64_t delay = retryDelayMs(r.attempt);
            ASSERT_GE(delay, r.low) << r.attempt;
            ASSERT_LE(delay, r.high) << r.attempt;
        }
        // The formula's ends are reachable: factor 50 and factor 150.
        EXPECT_EQ(retryDelayMs(r.attempt, 0, 0), r.low);
        EXPECT_EQ(retryDelayMs(r.attempt, 100, 0), r.high);
    }
}

TEST(RetryPolicyTest, SameInstantDiffersThroughTheCounter) {
    std::vector<std::uint64_t> delays;
    for (std::uint64_t counter = 0; counter < 8; ++counter) {
        // The same second argument with counters 0 to 7 must give at least two different delays.
        delays.push_back(retryDelayMs(1, 123456789, counter));
    }
    std::sort(delays.begin(), delays.end());
    EXPECT_GT(std::unique(delays.begin(), delays.end()) - delays.begin(), 1);
}

TEST(RetryPolicyTest, NetworkFallbackByAttempt) {
    const std::optional<std::string> proxy = "http://proxy.local:3128";
    struct Case {
        int attempt;
        std::optional<std::string> systemProxy;
        bool ipv4Only;
        std::optional<std::string> proxy;
    };
    // Attempts 2 and 4 are IPv4-only. At attempt 5 a non-empty system proxy is used with IPv4-only
    // off; with no proxy, or an empty string, it falls back to IPv4-only.
    const std::vector<Case> cases = {
        {1, proxy, false, std::nullopt},       {2, proxy, true, std::nullopt},
        {3, proxy, false, std::nullopt},       {4, proxy, true, std::nullopt},
        {5, std::nullopt, true, std::nullopt}, {5, std::string(), true, std::nullopt},
        {5, proxy, false, proxy},
    };
    for (const auto& c : cases) {
        const NetworkFallback fallback = networkFallbackFor(c.attempt, c.systemProxy);
        EXPECT_EQ(fallback.ipv4Only, c.ipv4Only) << c.attempt;
        EXPECT_EQ(fallback.proxy, c.proxy) << c.attempt;
    }
    EXPECT_FALSE(wantsSystemProxy(4));
    EXPECT_TRUE(wantsSystemProxy(5));

    // Both kinds of fallback, proxy and IPv4-only, must apply cleanly to a real easy handle.
    CURL* easy = curl_easy_init();
    ASSERT_NE(easy, nullptr);
    EXPECT_EQ(applyNetworkFallback(easy, networkFallbackFor(5, proxy)), CURLE_OK);
    EXPECT_EQ(applyNetworkFallback(easy, networkFallbackFor(2, proxy)), CURLE_OK);
    curl_easy_cleanup(easy);
}

}  // namespace
}  // namespace quenra::patch
