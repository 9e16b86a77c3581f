// The S3 client's retries against a real HTTPS server that answers as a troubled store would:
// throttling, server errors, dropped and stalled connections are retried with a fresh signature;
// refusals are not; the secret never goes over the wire.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "s3/s3_client.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"

namespace quenra::cdn::s3 {
namespace {

using quenra::test::HttpsTestServer;
using quenra::test::TestResponse;
using ::testing::HasSubstr;

const std::string kSecret = "retrySecretKey0123456789abcdefghijklmnop";

std::string errorXml(const std::string& code) {
    return "<?xml version=\"1.0\"?><Error><Code>" + code + "</Code><Message>m</Message></Error>";
}

class S3ClientRetry : public ::testing::Test {
protected:
    S3Client client(int attempts = 4) const {
        RetryPolicy retry;
        retry.attempts = attempts;
        retry.firstDelayMs = 2;
        retry.maxDelayMs = 10;
        retry.stallSeconds = 1;
        return S3Client(Settings{{"AKIDRETRYTEST", kSecret, ""}, "us-east-1", server_.baseUrl()}, retry);
    }

    HttpsTestServer server_;
};

TEST_F(S3ClientRetry, ThrottlingServerErrorsAndDroppedConnectionsAreRetriedUntilTheAnswerComes) {
    server_.serveSequence("/bucket/key", {{.status = 503, .body = errorXml("SlowDown")},
                                          {.status = 500, .body = errorXml("InternalError")},
                                          {.dropConnection = true},
                                          {.body = "content"}});
    std::string error;
    const auto body = client().getObject("bucket", "key", error);
    ASSERT_TRUE(body) << error;
    EXPECT_EQ(*body, "content");
    const auto requests = server_.requestsFor("/bucket/key");
    ASSERT_EQ(requests.size(), 4u);
    for (const auto& request : requests) {
        EXPECT_THAT(request.header("authorization").value_or(""), HasSubstr("Credential=AKIDRETRYTEST/"));
        EXPECT_TRUE(request.header("x-amz-date"));
        EXPECT_TRUE(request.header("x-amz-content-sha256"));
        for (const auto& [name, value] : request.headers) EXPECT_THAT(value, ::testing::Not(HasSubstr(kSecret)));
    }
}

TEST_F(S3ClientRetry, EndlessThrottlingEndsAfterTheLastAttemptWithItsCause) {
    server_.serve("/bucket/key", {.status = 503, .body = errorXml("SlowDown")});
    std::string error;
    EXPECT_FALSE(client(3).getObject("bucket", "key", error));
    EXPECT_EQ(server_.requestCount("/bucket/key"), 3u);
    EXPECT_THAT(error, HasSubstr("slow down (503 SlowDown) (after 3 attempts)"));
}

TEST_F(S3ClientRetry, AStalledTransferIsDroppedAndRetried) {
    // No byte for 3 s: past the client's 1 s stall limit of this test.
    server_.serveSequence("/bucket/key", {{.body = "late", .delay = std::chrono::milliseconds(3000)}, {.body = "content"}});
    std::string error;
    const auto body = client().getObject("bucket", "key", error);
    ASSERT_TRUE(body) << error;
    EXPECT_EQ(*body, "content");
}

TEST_F(S3ClientRetry, RefusalsAreNotRetried) {
    for (const char* code : {"SignatureDoesNotMatch", "AccessDenied", "NoSuchBucket", "RequestTimeTooSkewed"}) {
        SCOPED_TRACE(code);
        server_.clearRequests();
        server_.serve("/bucket/key", {.status = code == std::string("NoSuchBucket") ? 404 : 403, .body = errorXml(code)});
        std::string error;
        EXPECT_FALSE(client().getObject("bucket", "key", error));
        EXPECT_EQ(server_.requestCount("/bucket/key"), 1u);
        EXPECT_THAT(error, ::testing::Not(HasSubstr(kSecret)));
    }
}

TEST_F(S3ClientRetry, AFilePutIsSentWholeAgainAtEachAttempt) {
    const auto folder = quenra::test::makeTempFolder("s3-put");
    std::ofstream(folder / "file") << "0123456789";
    server_.serveSequence("/bucket/key", {{.status = 503, .body = errorXml("SlowDown")}, {.body = ""}});
    std::string error;
    std::uint64_t reported = 0;
    ASSERT_TRUE(client().putFile("bucket", "key", {folder / "file", 2, 5}, sha256Hex("23456"), {"text/plain", "no-cache"},
                                 [&](std::uint64_t sent) { reported += sent; }, error))
        << error;
    const auto requests = server_.requestsFor("/bucket/key");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.method, "PUT");
        EXPECT_EQ(request.body, "23456");
        EXPECT_EQ(request.header("x-amz-content-sha256"), sha256Hex("23456"));
        EXPECT_EQ(request.header("cache-control"), "no-cache");
    }
    EXPECT_EQ(reported, 10u);
}

}  // namespace
}  // namespace quenra::cdn::s3
