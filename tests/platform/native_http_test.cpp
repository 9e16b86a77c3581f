/*
 * Runs nativeHttpGet against a local HTTPS test server that records every connection and request,
 * so each test checks both what the call returned and what reached the server. It covers an
 * inclusive size limit, the headers sent, failure texts that always leave the body empty, refusal
 * of plain HTTP before any connection, redirects that stay on HTTPS, and certificate failures.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/native_http.h"
#include "support/https_test_server.h"

namespace quenra::platform {
namespace {

using test::HttpsTestServer;

// The limit is inclusive: 1000 bytes pass under a limit of 1000, 1001 bytes fail, and the partial
// body is not kept.
TEST(NativeHttpGetTest, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
    HttpsTestServer server;
    server.serve("/exact", {.generatedSize = 1000});
    server.serve("/over", {.generatedSize = 1001});

    std::string body, error;
    ASSERT_TRUE(nativeHttpGet(server.url("/exact"), 1000, body, error)) << error;
    EXPECT_EQ(body, HttpsTestServer::generatedBytes(0, 1000));

    EXPECT_FALSE(nativeHttpGet(server.url("/over"), 1000, body, error));
    EXPECT_EQ(error, "system HTTP response exceeds the allowed size");
    EXPECT_TRUE(body.empty());
}

TEST(NativeHttpGetTest, SendsTheDesktopRequestHeaders) {
    HttpsTestServer server;
    server.serve("/doc", {.body = "x"});
    std::string body, error;
    // The query string must reach the server unchanged in the request target.
    ASSERT_TRUE(nativeHttpGet(server.url("/doc?a=1&b=2"), 10, body, error)) << error;
    const auto requests = server.requestsFor("/doc");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/doc?a=1&b=2");
    EXPECT_EQ(requests[0].header("User-Agent"), "QuenraPatcher/1.0");
    EXPECT_EQ(requests[0].header("Accept-Encoding"), "identity");
    EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

// Bodies start as "stale" so each case shows that failure clears them. Only prefixes are compared,
// because some texts end with a system message.
TEST(NativeHttpGetTest, FailuresGiveOneTextAndAnEmptyBody) {
    HttpsTestServer server;
    server.serve("/missing", {.status = 404, .body = "not here"});
    server.serve("/empty", {.body = ""});
    server.serve("/cut", {.body = "0123456789", .cutAfter = 3});

    struct Case {
        std::string url;
        std::size_t maxBytes;
        std::string expectedPrefix;
    };
    const Case cases[] = {
        {server.url("/missing"), 100, "system HTTP returned HTTP 404"},
        {server.url("/empty"), 100, "system HTTP returned an empty response"},
        {server.url("/cut"), 100, "system HTTP read failed with error 18: "},
        {"", 100, "invalid system HTTP request"},
        {server.url("/missing"), 0, "invalid system HTTP request"},
        {std::string("https://127.0.0.1/\xff"), 100, "invalid system HTTP request"},
        {"not a url", 100, "system HTTP rejected the HTTPS URL"},
        {"https://", 100, "system HTTP rejected the HTTPS URL"},
        {"ftp://127.0.0.1/x", 100, "system HTTP rejected the HTTPS URL"},
    };
    for (const auto& c : cases) {
        std::string body = "stale", error;
        // An empty URL, a zero limit and a URL with a non-UTF-8 byte are refused as invalid before
        // any request is made.
        EXPECT_FALSE(nativeHttpGet(c.url, c.maxBytes, body, error)) << c.url;
        EXPECT_EQ(error.substr(0, c.expectedPrefix.size()), c.expectedPrefix) << error;
        EXPECT_TRUE(body.empty()) << c.url;
    }
}

// The server is running, so a connection count of zero shows the plain URL is refused before
// anything is sent.
TEST(NativeHttpGetTest, PlainHttpIsRefusedWithoutTraffic) {
    HttpsTestServer server;
    std::string body, error;
    EXPECT_FALSE(nativeHttpGet("http://127.0.0.1:" + std::to_string(server.port()) + "/x", 100, body, error));
    EXPECT_EQ(error, "system HTTP rejected the HTTPS URL");
    EXPECT_EQ(server.connectionCount(), 0u);
}

// A 302 to another HTTPS path is followed; a 301 to plain HTTP is not followed and ends as an HTTP
// 301 failure.
TEST(NativeHttpGetTest, FollowsHttpsRedirectsButNeverDowngrades) {
    HttpsTestServer server;
    server.serve("/moved", {.status = 302, .headers = {{"Location", server.url("/target")}}});
    server.serve("/target", {.body = "arrived"});
    server.serve("/downgrade",
                 {.status = 301, .headers = {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/target"}}});

    std::string body, error;
    ASSERT_TRUE(nativeHttpGet(server.url("/moved"), 100, body, error)) << error;
    EXPECT_EQ(body, "arrived");

    // Clearing first makes the count below cover only the downgrade attempt.
    server.clearRequests();
    EXPECT_FALSE(nativeHttpGet(server.url("/downgrade"), 100, body, error));
    EXPECT_EQ(error, "system HTTP returned HTTP 301");
    EXPECT_EQ(server.requestCount("/target"), 0u);
}

// Both an untrusted certificate and one for another host fail with the same prefix; rfind(prefix,
// 0) == 0 is a prefix test.
TEST(NativeHttpGetTest, CertificateProblemsAreReported) {
    for (auto kind : {HttpsTestServer::Certificate::untrusted, HttpsTestServer::Certificate::wrongHost}) {
        HttpsTestServer server(kind);
        server.serve("/doc", {.body = "x"});
        std::string body, error;
        EXPECT_FALSE(nativeHttpGet(server.url("/doc"), 100, body, error));
        EXPECT_EQ(error.rfind("system HTTP HTTPS request failed with error 60: ", 0), 0u) << error;
        // The server recorded no request, so the failure happens before any request is sent.
        EXPECT_TRUE(server.requests().empty());
    }
}

}  // namespace
}  // namespace quenra::platform
