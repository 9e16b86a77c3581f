// The shared HTTPS test server and test CA, exercised with plain libcurl so every other network
// test can rely on what they promise.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "platform/tls_trust.h"
#include "support/https_test_server.h"

namespace quenra::test {
namespace {

using namespace std::chrono_literals;

// What one transfer produced: curl's result code, the HTTP status (0 when no response was read)
// and the raw body and header bytes.
struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
};

// Write and header callback for curl; returning the full size * count tells curl every byte was
// taken, and any other value would abort the transfer.
size_t appendTo(char* data, size_t size, size_t count, void* target) {
    static_cast<std::string*>(target)->append(data, size * count);
    return size * count;
}

// Performs one GET on a fresh handle and frees the header list and handle afterwards; extra
// headers are full 'Name: value' lines.
CurlAnswer curlGet(const std::string& url, std::vector<std::string> extraHeaders = {}) {
    CurlAnswer answer;
    CURL* handle = curl_easy_init();
    curl_slist* list = nullptr;
    for (const auto& header : extraHeaders) list = curl_slist_append(list, header.c_str());
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, appendTo);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer.body);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, appendTo);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer.headers);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "ServerTest/1");
    // Keeps curl from using signals for its timeouts, which matters because
    // StopInterruptsAPendingDelay calls this from another thread.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    // The 20-second cap bounds every test even when a server never answers.
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, 20000L);
    // Peer verification uses whatever applySystemTrustStore installs; the default server
    // certificate must verify against it for the cases that expect CURLE_OK.
    EXPECT_EQ(platform::applySystemTrustStore(handle), CURLE_OK);
    answer.code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &answer.status);
    curl_slist_free_all(list);
    curl_easy_cleanup(handle);
    return answer;
}

TEST(HttpsTestServerTest, ServesProgrammedBodyAndLogsTheRequest) {
    HttpsTestServer server;
    server.serve("/config.json", {.headers = {{"X-Test", "yes"}}, .body = "{\"a\":1}"});

    // The query string stays in the logged target and is also split out on its own.
    const auto answer = curlGet(server.url("/config.json?patcher_request=42"), {"X-Custom: value"});

    ASSERT_EQ(answer.code, CURLE_OK) << curl_easy_strerror(answer.code);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, "{\"a\":1}");
    EXPECT_NE(answer.headers.find("X-Test: yes"), std::string::npos);
    const auto logged = server.requestsFor("/config.json");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].method, "GET");
    EXPECT_EQ(logged[0].target, "/config.json?patcher_request=42");
    EXPECT_EQ(logged[0].query, "patcher_request=42");
    // Header lookup ignores case: the request sent 'User-Agent' and 'X-Custom'.
    EXPECT_EQ(logged[0].header("user-agent"), "ServerTest/1");
    EXPECT_EQ(logged[0].header("X-CUSTOM"), "value");
}

TEST(HttpsTestServerTest, UnprogrammedPathAnswers404) {
    HttpsTestServer server;
    const auto answer = curlGet(server.url("/missing"));
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.status, 404);
}

TEST(HttpsTestServerTest, RangesHonouredOrIgnored) {
    HttpsTestServer server;
    server.serve("/data", {.body = "0123456789"});
    server.serve("/plain", {.body = "0123456789", .honourRange = false});
    server.serve("/generated", {.generatedSize = 100000});

    struct Case {
        const char* path;
        const char* range;
        long status;
        std::string body;
        const char* contentRange;
    };
    const Case cases[] = {
        {"/data", "bytes=4-", 206, "456789", "Content-Range: bytes 4-9/10"},
        {"/data", "bytes=2-3", 206, "23", "Content-Range: bytes 2-3/10"},
        {"/data", "bytes=-3", 206, "789", "Content-Range: bytes 7-9/10"},
        {"/data", "bytes=20-", 416, "", "Content-Range: bytes */10"},
        {"/plain", "bytes=4-", 200, "0123456789", nullptr},
        {"/generated", "bytes=99990-", 206, HttpsTestServer::generatedBytes(99990, 10),
         "Content-Range: bytes 99990-99999/100000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.range);
        const auto answer = curlGet(server.url(c.path), {std::string("Range: ") + c.range});
        EXPECT_EQ(answer.code, CURLE_OK);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.body, c.body);
        if (c.contentRange) {
            EXPECT_NE(answer.headers.find(c.contentRange), std::string::npos) << answer.headers;
        }
    }
}

TEST(HttpsTestServerTest, FaultsReachTheClientAsTransferErrors) {
    HttpsTestServer server;
    server.serve("/cut", {.body = "0123456789", .cutAfter = 4});
    server.serve("/drop", {.dropConnection = true});

    const auto cut = curlGet(server.url("/cut"));
    // Only four of the ten body bytes arrive before the cut, which curl reports as a partial file.
    EXPECT_EQ(cut.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(cut.code);
    EXPECT_EQ(cut.body, "0123");

    const auto dropped = curlGet(server.url("/drop"));
    // A dropped connection yields no response at all, yet the request is still counted once.
    EXPECT_EQ(dropped.code, CURLE_GOT_NOTHING) << curl_easy_strerror(dropped.code);
    EXPECT_EQ(server.requestCount("/drop"), 1u);
}

TEST(HttpsTestServerTest, SequenceAnswersInTurnAndRepeatsTheLast) {
    HttpsTestServer server;
    // The first request gets 503 and every later one repeats the last entry.
    server.serveSequence("/retry", {{.status = 503}, {.body = "ok"}});
    EXPECT_EQ(curlGet(server.url("/retry")).status, 503);
    EXPECT_EQ(curlGet(server.url("/retry")).body, "ok");
    EXPECT_EQ(curlGet(server.url("/retry")).body, "ok");
    EXPECT_EQ(server.requestCount("/retry"), 3u);
}

TEST(HttpsTestServerTest, DelayAndDripStillDeliverTheWholeBody) {
    HttpsTestServer server;
    // A 20 ms initial delay and 1000-byte chunks with 2 ms pauses must still deliver all 4096
    // bytes well within curl's 20-second limit.
    server.serve("/slow", {.generatedSize = 4096, .delay = 20ms, .dripBytes = 1000, .dripPause = 2ms});
    const auto answer = curlGet(server.url("/slow"));
    EXPECT_EQ(answer.code, CURLE_OK);
    EXPECT_EQ(answer.body, HttpsTestServer::generatedBytes(0, 4096));
}

TEST(HttpsTestServerTest, CertificatesThatMustNotBeTrustedAreRefused) {
    // Both a certificate from an untrusted issuer and one for another host must fail verification
    // before any request is logged.
    for (auto kind : {HttpsTestServer::Certificate::untrusted, HttpsTestServer::Certificate::wrongHost}) {
        HttpsTestServer server(kind);
        server.serve("/x", {.body = "secret"});
        const auto answer = curlGet(server.url("/x"));
        EXPECT_EQ(answer.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(answer.code);
        EXPECT_TRUE(answer.body.empty());
        EXPECT_EQ(server.requestCount("/x"), 0u);
    }
}

TEST(HttpsTestServerTest, PlainHttpClientIsNeverLoggedAsARequest) {
    HttpsTestServer server;
    // Plain HTTP sent to the TLS port: the connection is counted but never becomes a logged
    // request.
    const auto answer = curlGet("http://127.0.0.1:" + std::to_string(server.port()) + "/x");
    EXPECT_NE(answer.code, CURLE_OK);
    EXPECT_TRUE(server.requests().empty());
    EXPECT_EQ(server.connectionCount(), 1u);
}

TEST(HttpsTestServerTest, StopInterruptsAPendingDelay) {
    auto server = std::make_unique<HttpsTestServer>();
    server->serve("/hang", {.body = "late", .delay = 10min});
    std::thread client([url = server->url("/hang")] {
        const auto answer = curlGet(url);
        EXPECT_NE(answer.code, CURLE_OK);
    });
    while (server->requestCount("/hang") == 0) std::this_thread::sleep_for(1ms);
    // Destroying the server must interrupt the pending delay; the client thread then sees a failed
    // transfer and join returns.
    server.reset();
    client.join();
}

}  // namespace
}  // namespace quenra::test
