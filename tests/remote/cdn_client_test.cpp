/*
 * Checks CDN URL building and refusal, the retry classification of libcurl codes and HTTP
 * statuses, and CdnClient::fetch against a local HTTPS test server. As these tests observe it, a
 * fetch first tries native system HTTP and, when that fails, falls back to libcurl, which retries
 * transient failures with growing pauses. Each libcurl failure message is followed by the native
 * one after "; native system HTTP also failed:". Pauses go through a callback that RecordingClient
 * records instead of sleeping, so retry timing is checked without waiting.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "build_config.h"
#include "platform/files.h"
#include "remote/cdn_client.h"
#include "remote/log_capture.h"
#include "support/https_test_server.h"

namespace quenra::remote {
namespace {

using test::HttpsTestServer;
using test::LogCapture;
using test::TestResponse;

// The size cap passed to every fetch; the oversized test serves twice this.
constexpr std::size_t kOneMiB = 1048576;

// A client whose pauses are recorded instead of slept.
struct RecordingClient {
    // The pause callback locks the mutex because the concurrent test has four fetches sharing one
    // client. The mutex and the pause list are declared before the client, so they are built
    // before it and destroyed after it.
    explicit RecordingClient(std::string base)
        : client(std::move(base), [this](std::chrono::milliseconds pause) {
              std::lock_guard lock(mutex);
              pauses.push_back(pause.count());
          }) {}
    std::mutex mutex;
    std::vector<long> pauses;
    CdnClient client;
};

// Trailing slashes on the base collapse to one, and each path segment is percent-encoded except
// for unreserved characters: "a b+c~d-e_f.txt" becomes "a%20b%2Bc~d-e_f.txt" while '/' between
// segments stays. The false argument leaves out the nonce query.
TEST(BuildCdnUrlTest, EncodesSegmentsBelowTheTrimmedBase) {
    struct Case {
        std::string base;
        std::string path;
        std::string expected;
    };
    const Case cases[] = {
        {"https://cdn.example/", "config.json", "https://cdn.example/config.json"},
        {"https://cdn.example///", "config.json", "https://cdn.example/config.json"},
        {"https://cdn.example", "a b+c~d-e_f.txt", "https://cdn.example/a%20b%2Bc~d-e_f.txt"},
        {"https://cdn.example/base", "manifest/data/map 1.pak", "https://cdn.example/base/manifest/data/map%201.pak"},
        {"https://cdn.example", "caf\xC3\xA9%?#&=.png", "https://cdn.example/caf%C3%A9%25%3F%23%26%3D.png"},
        {"https://x", "a", "https://x/a"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(buildCdnUrl(c.base, c.path, false), c.expected) << c.base << " + " << c.path;
    }
}

TEST(BuildCdnUrlTest, RefusesUnsafePathsAndNonHttpsBases) {
    const std::string refusedPaths[] = {"",      "/config.json", "a//b", "a/./b", "a/../b", "..",  ".",
                                        "a/",    "a\\b",         "\\a",  "./a",   "a/..",   std::string("a\0b", 3)};
    for (const auto& path : refusedPaths) {
        EXPECT_FALSE(buildCdnUrl("https://cdn.example", path, true)) << path;
    }
    const std::string refusedBases[] = {"http://cdn.example", "https://", "https:///", "https:/x", "ftp://cdn.example",
                                        "HTTPS://cdn.example", ""};
    for (const auto& base : refusedBases) {
        EXPECT_FALSE(buildCdnUrl(base, "config.json", false)) << base;
    }
}

// The nonce is the 100 ns clock divided by 10000, i.e. milliseconds (one second is 10,000,000
// units, or 1000), so it has to fall between the readings taken before and after the call.
TEST(BuildCdnUrlTest, NonceIsTheCurrentTimeInMilliseconds) {
    const auto before = platform::currentTime100ns() / 10000;
    const auto url = buildCdnUrl("https://cdn.example/", "config.json", true);
    const auto after = platform::currentTime100ns() / 10000;
    ASSERT_TRUE(url);
    std::smatch match;
    ASSERT_TRUE(std::regex_match(*url, match, std::regex(R"(https://cdn\.example/config\.json\?patcher_request=(\d+))")))
        << *url;
    const long long stamp = std::stoll(match[1]);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

// A copy made on another thread matches in content but lives at a different address, so each
// thread has its own buffer.
TEST(CdnBaseUrlTest, UnscramblesTheCompiledInUrlPerThread) {
    const std::string_view here = cdnBaseUrl();
    EXPECT_EQ(here.size(), build::kCdnBaseUrlLength);
    EXPECT_EQ(here.substr(0, 8), "https://");
    EXPECT_TRUE(buildCdnUrl(here, "config.json", false));
    std::string there;
    const char* thereData = nullptr;
    std::thread([&] {
        there = std::string(cdnBaseUrl());
        thereData = cdnBaseUrl().data();
    }).join();
    EXPECT_EQ(there, here);
    EXPECT_NE(thereData, here.data());
}

// The codes are libcurl CURLcode values. Connection and transfer errors such as 7 (could not
// connect) and 28 (timeout) are retried, along with 408, 425, 429 and 5xx statuses. Setup and
// certificate errors such as 3 (malformed URL) and 60 (peer certificate) are final, as are other
// 4xx statuses.
TEST(RetryableFailureTest, TransientFailuresOnly) {
    EXPECT_TRUE(isRetryableCdnFailure(CURLE_OK, 408));
    EXPECT_TRUE(isRetryableCdnFailure(CURLE_OK, 425));
    EXPECT_TRUE(isRetryableCdnFailure(CURLE_OK, 429));
    EXPECT_TRUE(isRetryableCdnFailure(CURLE_OK, 500));
    EXPECT_TRUE(isRetryableCdnFailure(CURLE_OK, 503));
    EXPECT_FALSE(isRetryableCdnFailure(CURLE_OK, 404));
    EXPECT_FALSE(isRetryableCdnFailure(CURLE_OK, 200));
    EXPECT_FALSE(isRetryableCdnFailure(CURLE_OK, 499));
    for (int code : {6, 7, 16, 18, 28, 35, 52, 55, 56, 81, 92}) {
        EXPECT_TRUE(isRetryableCdnFailure(static_cast<CURLcode>(code), 0)) << code;
    }
    for (int code : {1, 2, 3, 23, 47, 60, 77}) {
        EXPECT_FALSE(isRetryableCdnFailure(static_cast<CURLcode>(code), 0)) << code;
    }
}

// The native attempt succeeds here, so there is exactly one request and no WARN line is logged.
TEST(CdnClientTest, NativeSuccessSendsQueryAndUserAgent) {
    HttpsTestServer server;
    server.serve("/config.json", {.body = "{\"ok\":true}"});
    RecordingClient cdn(server.baseUrl() + "/");
    LogCapture log;

    std::string body, error;
    ASSERT_TRUE(cdn.client.fetch("config.json", kOneMiB, body, error)) << error;

    EXPECT_EQ(body, "{\"ok\":true}");
    EXPECT_TRUE(log.finish("WARN").empty());
    const auto requests = server.requestsFor("/config.json");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(std::regex_match(requests[0].query, std::regex(R"(patcher_request=\d+)"))) << requests[0].query;
    EXPECT_EQ(requests[0].header("User-Agent"), "QuenraPatcher/1.0");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

// The native attempt gets the 503 and libcurl's first attempt gets the payload, so there is no
// pause. The libcurl request carries no Cache-Control header, unlike the native one.
TEST(CdnClientTest, LibcurlTakesOverWhenTheNativeAttemptFails) {
    HttpsTestServer server;
    server.serveSequence("/dir/config.json", {{.status = 503}, {.body = "payload"}});
    RecordingClient cdn(server.baseUrl());
    LogCapture log;

    std::string body, error;
    ASSERT_TRUE(cdn.client.fetch("dir/config.json", kOneMiB, body, error)) << error;

    EXPECT_EQ(body, "payload");
    EXPECT_EQ(log.finish("WARN"), (std::vector<std::string>{"Native system HTTP failed for 'dir/config.json': system "
                                                            "HTTP returned HTTP 503; trying libcurl"}));
    EXPECT_TRUE(cdn.pauses.empty());
    const auto requests = server.requestsFor("/dir/config.json");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("User-Agent"), "QuenraPatcher/1.0");
    EXPECT_TRUE(std::regex_match(requests[1].query, std::regex(R"(patcher_request=\d+)")));
    EXPECT_FALSE(requests[1].header("Cache-Control"));
}

// A 404 is not retried: one native request plus one libcurl attempt. On failure the body is
// cleared from "stale" to empty.
TEST(CdnClientTest, NotFoundFailsAfterOneLibcurlAttempt) {
    HttpsTestServer server;
    RecordingClient cdn(server.baseUrl());
    std::string body = "stale", error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_EQ(error,
              "CDN request for 'config.json' returned HTTP 404; native system HTTP also failed: system HTTP returned "
              "HTTP 404");
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(server.requestCount("/config.json"), 2u);  // native + one libcurl attempt
    EXPECT_TRUE(cdn.pauses.empty());
}

// Five requests are one native attempt plus four libcurl attempts, with the pause doubling from
// 1000 ms after each of the first three; the fourth failure ends the fetch. The first warning is
// the native fallback, and the later ones alternate between automatic IP and IPv4.
TEST(CdnClientTest, ServiceUnavailableIsTriedFourTimesWithGrowingPauses) {
    HttpsTestServer server;
    server.serve("/config.json", {.status = 503, .body = "busy"});
    RecordingClient cdn(server.baseUrl());
    LogCapture log;

    std::string body, error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));

    const std::string attemptError = "CDN request for 'config.json' returned HTTP 503";
    EXPECT_EQ(error, attemptError + "; native system HTTP also failed: system HTTP returned HTTP 503");
    EXPECT_EQ(server.requestCount("/config.json"), 5u);
    EXPECT_EQ(cdn.pauses, (std::vector<long>{1000, 2000, 4000}));
    const auto warnings = log.finish("WARN");
    ASSERT_EQ(warnings.size(), 4u);
    EXPECT_EQ(warnings[1], "CDN request attempt 1/5 via direct HTTP/1.1 automatic IP failed: " + attemptError +
                               "; retrying in 1000 ms");
    EXPECT_EQ(warnings[2],
              "CDN request attempt 2/5 via direct HTTP/1.1 IPv4 failed: " + attemptError + "; retrying in 2000 ms");
    EXPECT_EQ(warnings[3], "CDN request attempt 3/5 via direct HTTP/1.1 automatic IP failed: " + attemptError +
                               "; retrying in 4000 ms");
}

// Native gets the 500 and libcurl's first attempt the 429, giving one 1000 ms pause; the second
// libcurl attempt succeeds.
TEST(CdnClientTest, RecoversOnALaterAttempt) {
    HttpsTestServer server;
    server.serveSequence("/config.json", {{.status = 500}, {.status = 429}, {.body = "third time"}});
    RecordingClient cdn(server.baseUrl());
    std::string body, error;
    ASSERT_TRUE(cdn.client.fetch("config.json", kOneMiB, body, error)) << error;
    EXPECT_EQ(body, "third time");
    EXPECT_EQ(cdn.pauses, (std::vector<long>{1000}));
}

// A 2 MiB answer against the 1 MiB cap stops each path once, with no retry.
TEST(CdnClientTest, OversizedAnswerStopsWithoutRetry) {
    HttpsTestServer server;
    server.serve("/config.json", {.generatedSize = 2 * kOneMiB});
    RecordingClient cdn(server.baseUrl());
    std::string body, error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_EQ(error,
              "CDN response for 'config.json' exceeds 1048576 bytes; native system HTTP also failed: system HTTP "
              "response exceeds the allowed size");
    EXPECT_EQ(server.requestCount("/config.json"), 2u);
    EXPECT_TRUE(cdn.pauses.empty());
    EXPECT_TRUE(body.empty());
}

// An empty 200 body counts as a failure on both paths without being retried, so there are two
// requests.
TEST(CdnClientTest, EmptyBodyIsAFailureWithoutRetry) {
    HttpsTestServer server;
    server.serve("/config.json", {.body = ""});
    RecordingClient cdn(server.baseUrl());
    std::string body, error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_EQ(error,
              "CDN request for 'config.json' returned HTTP 200; native system HTTP also failed: system HTTP returned "
              "an empty response");
    EXPECT_EQ(server.requestCount("/config.json"), 2u);
}

// A dropped connection gives libcurl's "Empty reply from server" (code 52), which is retried,
// hence five requests; rfind at position 0 checks only the prefix.
TEST(CdnClientTest, TransferErrorsCarryLibcurlsText) {
    HttpsTestServer server;
    server.serve("/config.json", {.dropConnection = true});
    RecordingClient cdn(server.baseUrl());
    std::string body, error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_EQ(error.rfind("CDN request for 'config.json' failed: Empty reply from server; native system HTTP also "
                          "failed: system HTTP HTTPS request failed with error 52",
                          0),
              0u)
        << error;
    EXPECT_EQ(server.requestCount("/config.json"), 5u);
}

// The handshake fails before any HTTP request is made, so no requests are recorded yet two
// connections are: one native and one libcurl, with no retry.
TEST(CdnClientTest, UntrustedCertificateIsNeitherAcceptedNorRetried) {
    HttpsTestServer server(HttpsTestServer::Certificate::untrusted);
    server.serve("/config.json", {.body = "{}"});
    RecordingClient cdn(server.baseUrl());
    std::string body, error;
    EXPECT_FALSE(cdn.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_NE(error.find("SSL certificate problem"), std::string::npos) << error;
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connectionCount(), 2u);
    EXPECT_TRUE(cdn.pauses.empty());
}

// Both refusals happen before connecting; a plain http base is reported with the same message,
// naming the path.
TEST(CdnClientTest, RefusedPathsAndPlainHttpMakeNoTraffic) {
    HttpsTestServer server;
    std::string body, error;
    RecordingClient cdn(server.baseUrl());
    EXPECT_FALSE(cdn.client.fetch("../config.json", kOneMiB, body, error));
    EXPECT_EQ(error, "invalid CDN object path '../config.json'");

    RecordingClient plain("http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_FALSE(plain.client.fetch("config.json", kOneMiB, body, error));
    EXPECT_EQ(error, "invalid CDN object path 'config.json'");
    EXPECT_EQ(server.connectionCount(), 0u);
}

// Each document answers 503 and then its body, so every thread's fetch succeeds through the
// libcurl fallback. Results use vector<char> rather than vector<bool>, so each thread writes its
// own element without sharing bits with the others.
TEST(CdnClientTest, ConcurrentFetchesAreIndependent) {
    HttpsTestServer server;
    for (int i = 0; i < 4; ++i) {
        server.serveSequence("/doc" + std::to_string(i), {{.status = 503}, {.body = "body " + std::to_string(i)}});
    }
    RecordingClient cdn(server.baseUrl());
    std::vector<std::string> bodies(4);
    std::vector<char> results(4, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&, i] {
            std::string error;
            std::string body;
            results[i] = cdn.client.fetch("doc" + std::to_string(i), kOneMiB, body, error);
            bodies[i] = body;
        });
    }
    for (auto& thread : threads) thread.join();
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(results[i]);
        EXPECT_EQ(bodies[i], "body " + std::to_string(i));
    }
}

}  // namespace
}  // namespace quenra::remote
