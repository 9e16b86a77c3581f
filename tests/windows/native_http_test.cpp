/*
 * Tests nativeHttpGet, the WinHTTP client: which TLS errors it retries without the revocation
 * check, that it refuses a server whose CA is untrusted, and how it handles the HTTPS fixture
 * server once the suite makes its CA a trusted root. That suite trusts the CA once, before its
 * tests, and removes it afterwards. Each test fails on a setup error or skips without a fixture.
 * Input tests use loopback port 1, where nothing listens.
 */
#include "platform/native_http.h"

#include <windows.h>
#include <winhttp.h>

#include <gtest/gtest.h>

#include <string>

#include "https_fixture.h"
#include "platform/windows/winhttp_revocation.h"

namespace quenra::platform {
namespace {

// 1 MiB, the size expected from /large, so that body fits exactly and a limit of kLimit - 1 does
// not.
constexpr std::size_t kLimit = 1 << 20;

// The same revocation policy as libcurl's best effort: only a TLS failure that is not a known
// revocation is sent again without the check.
TEST(WindowsNativeHttpRevocation, OnlyAMissingRevocationAnswerIsRetriedWithoutTheCheck) {
    struct Case {
        DWORD error;
        DWORD flags;
        bool retried;
    };
    // Secure failures are retried unless the revoked flag is set; CERT_REVOKED wins even next to
    // REV_FAILED, and errors outside TLS such as a timeout are not retried.
    const Case cases[] = {
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, true},
        {ERROR_WINHTTP_SECURE_FAILURE, 0, true},
        {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, 0, true},
        {ERROR_WINHTTP_SECURE_FAILURE, WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, false},
        {ERROR_WINHTTP_SECURE_FAILURE,
         WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED | WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, false},
        {ERROR_WINHTTP_TIMEOUT, 0, false},
        {ERROR_WINHTTP_CANNOT_CONNECT, 0, false},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(windows::worthRetryingWithoutRevocation(item.error, item.flags), item.retried)
            << "error " << item.error << ", flags " << item.flags;
    }
}

// Runs in a process that has not trusted the fixture's CA (each suite is its own CTest entry).
TEST(WindowsNativeHttpTrust, ServerWithAnUntrustedCertificateIsRefused) {
    const auto base = wintest::fixtureBaseUrl();
    if (!base) GTEST_SKIP() << wintest::kNoFixtureServer;
    // Once any suite has trusted the CA, the refusal cannot be observed in this process.
    if (wintest::fixtureCaTrustedInThisProcess()) {
        GTEST_SKIP()
            << "an earlier suite of this process trusted the fixture's CA; run this suite on its own (CTest does)";
    }
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(*base + "/hello", kLimit, body, error));
    // Only the prefix is fixed, because the Windows error number after it depends on the system's
    // TLS stack.
    EXPECT_EQ(error.rfind("WinHTTP HTTPS request failed with Windows error ", 0), 0u) << error;
    EXPECT_TRUE(body.empty());
}

class WindowsNativeHttp : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the CA enters the Root store once and not for each test; a
    // missing URL or CA file leaves baseUrl_ null, and every test then skips.
    static void SetUpTestSuite() {
        const auto url = wintest::fixtureBaseUrl();
        const auto caFile = wintest::fixtureCaFile();
        if (!url || !caFile) return;
        trust_ = new wintest::TrustedRootCa;
        std::string error;
        if (!trust_->add(*caFile, error)) {
            // The error is kept so that each SetUp fails, since a configured fixture whose CA
            // cannot be trusted is a fault and not a skip.
            setupError_ = new std::string(error);
            return;
        }
        // baseUrl_ is set only after the CA is trusted, so a non-null baseUrl_ means requests can
        // pass verified TLS.
        baseUrl_ = new std::string(*url);
    }

    static void TearDownTestSuite() {
        // Deleting trust_ takes the CA out of the store again; resetting the pointers to null lets
        // a repeated run of the suite start anew.
        delete trust_;
        delete baseUrl_;
        delete setupError_;
        trust_ = nullptr;
        baseUrl_ = nullptr;
        setupError_ = nullptr;
    }

    void SetUp() override {
        // FAIL returns from SetUp, so the skip below is reached only when there is no setup error.
        if (setupError_) FAIL() << *setupError_;
        if (!baseUrl_) GTEST_SKIP() << wintest::kNoFixtureServer;
    }

    static std::string url(const std::string& path) { return *baseUrl_ + path; }

    static inline wintest::TrustedRootCa* trust_ = nullptr;
    static inline std::string* baseUrl_ = nullptr;
    static inline std::string* setupError_ = nullptr;
};

TEST_F(WindowsNativeHttp, GetsTheBodyOverVerifiedTls) {
    // Stale text at the start shows that a success replaces the body instead of appending to it.
    std::string body = "stale";
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/hello"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "hello from the fixture");
}

TEST_F(WindowsNativeHttp, SendsTheUserAgentAndTheExtraHeaders) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/request-headers"), kLimit, body, error)) << error;
    // The fixture answers with the headers it received, one per line, so the exact text of each
    // one is checked.
    EXPECT_EQ(body, "User-Agent: QuenraPatcher/1.0\nAccept-Encoding: identity\nCache-Control: no-cache\n");
}

TEST_F(WindowsNativeHttp, SendsPathAndQuery) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/echo?patcher_request=7&name=a%20b"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "/echo?patcher_request=7&name=a%20b");
}

TEST_F(WindowsNativeHttp, ReadsALargeBodyInPieces) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/large"), kLimit, body, error)) << error;
    EXPECT_EQ(body.size(), std::size_t{1} << 20);
}

TEST_F(WindowsNativeHttp, BodyOfExactlyTheLimitIsAcceptedOneByteMoreIsNot) {
    std::string body;
    std::string error;
    // With a limit of 10 the ten-byte body passes, and with 9 it fails, so the limit is inclusive;
    // the kLimit - 1 case shows the same for a body read in pieces.
    ASSERT_TRUE(nativeHttpGet(url("/ten"), 10, body, error)) << error;
    EXPECT_EQ(body, "0123456789");

    EXPECT_FALSE(nativeHttpGet(url("/ten"), 9, body, error));
    EXPECT_EQ(error, "WinHTTP response exceeds the allowed size");
    EXPECT_TRUE(body.empty());

    EXPECT_FALSE(nativeHttpGet(url("/large"), kLimit - 1, body, error));
    EXPECT_EQ(error, "WinHTTP response exceeds the allowed size");
    EXPECT_TRUE(body.empty());
}

TEST_F(WindowsNativeHttp, StatusOutsideTwoHundredsNamesTheStatus) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/missing"), kLimit, body, error));
    EXPECT_EQ(error, "WinHTTP returned HTTP 404");
    EXPECT_TRUE(body.empty());
}

TEST_F(WindowsNativeHttp, EmptyBodyIsAnError) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/empty"), kLimit, body, error));
    EXPECT_EQ(error, "WinHTTP returned an empty response");
}

TEST_F(WindowsNativeHttp, FollowsRedirectsThatStayOnHttps) {
    std::string body;
    std::string error;
    ASSERT_TRUE(nativeHttpGet(url("/redirect-https"), kLimit, body, error)) << error;
    EXPECT_EQ(body, "hello from the fixture");
}

TEST_F(WindowsNativeHttp, RefusesARedirectToPlainHttp) {
    std::string body;
    std::string error;
    EXPECT_FALSE(nativeHttpGet(url("/redirect-http"), kLimit, body, error));
    // WinHTTP either hands back the redirect unfollowed or fails the request (Wine does the latter).
    const bool unfollowed = error == "WinHTTP returned HTTP 302";
    const bool failed = error.rfind("WinHTTP HTTPS request failed with Windows error ", 0) == 0;
    EXPECT_TRUE(unfollowed || failed) << error;
    EXPECT_TRUE(body.empty());
}

TEST(WindowsNativeHttpInput, RefusesBadRequestsBeforeAnyTraffic) {
    struct Case {
        std::string url;
        std::size_t maxBytes;
        const char* error;
    };
    // The first four share the generic request error, while the rest reach URL parsing and are
    // refused there; in the last, a length of 23 keeps the null byte and the "b" after it.
    const Case cases[] = {
        {"", kLimit, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/x", 0, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/\xff\xfe", kLimit, "invalid WinHTTP request"},
        {"https://127.0.0.1:1/\xed\xa0\x80", kLimit, "invalid WinHTTP request"},
        {"http://127.0.0.1:1/config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"ftp://127.0.0.1/config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"https:///config.json", kLimit, "WinHTTP rejected the HTTPS URL"},
        {"not a url", kLimit, "WinHTTP rejected the HTTPS URL"},
        {std::string("https://127.0.0.1:1/a\0b", 23), kLimit, "WinHTTP rejected the HTTPS URL"},
    };
    for (const Case& c : cases) {
        std::string body = "stale";
        std::string error;
        EXPECT_FALSE(nativeHttpGet(c.url, c.maxBytes, body, error)) << c.url;
        EXPECT_EQ(error, c.error) << c.url;
        EXPECT_TRUE(body.empty()) << c.url;
    }
}

TEST(WindowsNativeHttpInput, UnreachableServerNamesTheFailedStepAndWindowsError) {
    std::string body;
    std::string error;
    // Port 1 on the loopback address has no listener.
    EXPECT_FALSE(nativeHttpGet("https://127.0.0.1:1/config.json", kLimit, body, error));
    EXPECT_EQ(error.rfind("WinHTTP HTTPS request failed with Windows error ", 0), 0u) << error;
    EXPECT_TRUE(body.empty());
}

TEST(WindowsNativeHttpInput, OverlongUrlFailsWithoutCrashing) {
    std::string body;
    std::string error;
    // No particular message is required, only that the call fails with one and leaves body empty.
    EXPECT_FALSE(nativeHttpGet("https://127.0.0.1:1/" + std::string(200000, 'a'), kLimit, body, error));
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(body.empty());
}

}  // namespace
}  // namespace quenra::platform
