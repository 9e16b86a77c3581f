// The single-file asset fetch against the HTTPS test server.
#include "patch/asset_fetch.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "download_test_support.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

// Far above every body served here, except where a test is about the limit.
constexpr std::uint64_t kLimit = 64 << 20;

// Each test gets a fresh HTTPS test server and a temporary folder, and destination is where
// fetchAsset writes the asset.
class AssetFetchTest : public ::testing::Test {
protected:
    // Retries pause 1 ms whatever the attempt number, and the proxy lookup finds no proxy.
    // Requests therefore go straight to the local test server, and retry tests run fast.
    static AssetFetchOptions fastRetries() {
        return AssetFetchOptions{.retryDelay = [](int) -> std::uint64_t { return 1; },
                                 .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }};
    }

    test::HttpsTestServer server;
    fs::path folder = test::makeTempFolder("asset");
    fs::path destination = folder / "picture.png";
};

// A 700,000-byte body replaces whatever was at the destination. fetchAsset takes the URL, the
// destination, a stop token, a time budget in milliseconds, the size limit in bytes and the
// options.
TEST_F(AssetFetchTest, WritesTheWholeBody) {
    const std::string body = test::HttpsTestServer::generatedBytes(0, 700'000);
    server.serve("/slides/one.png", TestResponse{.body = body});
    writeFile(destination, "an older picture that is longer than nothing");
    EXPECT_TRUE(fetchAsset(server.url("/slides/one.png"), destination, {}, 60'000, kLimit, fastRetries()));
    EXPECT_EQ(readFile(destination), body);
}

// A 404 is final: one request, no retry warning in the log and no file created.
TEST_F(AssetFetchTest, NotFoundIsOneAttemptWithoutWarning) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fetchAsset(server.url("/missing.png"), destination, {}, 60'000, kLimit, fastRetries()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requestCount("/missing.png"), 1u);
    EXPECT_EQ(log.find("CDN asset attempt"), std::string::npos);
    EXPECT_FALSE(fs::exists(destination));
}

// An empty body under a success status is a failure too, and it is not retried.
TEST_F(AssetFetchTest, EmptyBodyIsAFailureWithoutRetry) {
    server.serve("/empty.png", TestResponse{.body = ""});
    EXPECT_FALSE(fetchAsset(server.url("/empty.png"), destination, {}, 60'000, kLimit, fastRetries()));
    EXPECT_EQ(server.requestCount("/empty.png"), 1u);
    EXPECT_FALSE(fs::exists(destination));
}

// A 503 and a dropped connection are both retried. Each retry is announced on stderr with the
// attempt out of 5, the HTTP status (0 when the connection dropped) and the pause from retryDelay
// in milliseconds.
TEST_F(AssetFetchTest, RetryableFailuresAreRetriedWithWarnings) {
    server.serveSequence("/flaky.png", {TestResponse{.status = 503}, TestResponse{.dropConnection = true},
                                        TestResponse{.body = "picture"}});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(fetchAsset(server.url("/flaky.png"), destination, {}, 60'000, kLimit, fastRetries()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(readFile(destination), "picture");
    EXPECT_EQ(server.requestCount("/flaky.png"), 3u);
    EXPECT_NE(log.find("CDN asset attempt 1/5 failed with HTTP 503 ("), std::string::npos) << log;
    EXPECT_NE(log.find("); retrying in 1 ms"), std::string::npos);
    EXPECT_NE(log.find("CDN asset attempt 2/5 failed with HTTP 0 ("), std::string::npos) << log;
}

// The fifth failed attempt ends the fetch with five requests but four warnings, because a warning
// is written only when another attempt follows.
TEST_F(AssetFetchTest, FiveAttemptsAtMost) {
    server.serve("/busy.png", TestResponse{.status = 503});
    testing::internal::CaptureStderr();
    EXPECT_FALSE(fetchAsset(server.url("/busy.png"), destination, {}, 60'000, kLimit, fastRetries()));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requestCount("/busy.png"), 5u);
    EXPECT_EQ(countOf(log, "CDN asset attempt "), 4u);
    EXPECT_FALSE(fs::exists(destination));
}

// Before pausing, fetchAsset gives up if the pause would reach past the time budget, and in that
// case it writes no warning.
TEST_F(AssetFetchTest, GivesUpWhenTheNextPauseWouldPassTheDeadline) {
    server.serve("/busy.png", TestResponse{.status = 503});
    // The policy's first pause is at least 500 ms, more than this budget leaves.
    testing::internal::CaptureStderr();
    // No options are passed, so the default retry policy applies.
    EXPECT_FALSE(fetchAsset(server.url("/busy.png"), destination, {}, 400, kLimit));
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.requestCount("/busy.png"), 1u);
    EXPECT_EQ(log.find("CDN asset attempt"), std::string::npos);

    // With pauses of 100 ms and a budget of 150 ms, a third attempt cannot fit.
    AssetFetchOptions options = fastRetries();
    options.retryDelay = [](int) -> std::uint64_t { return 100; };
    server.clearRequests();
    // With 100 ms pauses in a 150 ms budget, the sequence is attempt one, a 100 ms pause and
    // attempt two. The next pause would end near 200 ms, which is past the budget.
    EXPECT_FALSE(fetchAsset(server.url("/busy.png"), destination, {}, 150, kLimit, options));
    // One or two requests are allowed, because a slow first attempt can use enough of the budget
    // that even the first pause no longer fits.
    EXPECT_GE(server.requestCount("/busy.png"), 1u);
    EXPECT_LE(server.requestCount("/busy.png"), 2u);
    EXPECT_FALSE(fs::exists(destination));
}

// The server sends 1 MiB in 1 KiB pieces 50 ms apart, about 51 seconds in all. A helper thread
// waits until bytes have reached the destination, or 30 seconds pass, and then requests a stop.
// The fetch must then fail without a retry and remove the partial file.
TEST_F(AssetFetchTest, StopDuringSlowTransferEndsItAndLeavesNoFile) {
    server.serve("/slow.png", TestResponse{.body = std::string(1 << 20, 'p'),
                                           .dripBytes = 1024,
                                           .dripPause = std::chrono::milliseconds(50)});
    std::stop_source stopSource;
    std::jthread stopper([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while ((!fs::exists(destination) || fs::file_size(destination) == 0) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        stopSource.request_stop();
    });
    EXPECT_FALSE(
        fetchAsset(server.url("/slow.png"), destination, stopSource.get_token(), 600'000, kLimit, fastRetries()));
    // The thread is joined before the checks, so the stop has surely been requested and the lambda
    // no longer touches the fixture.
    stopper.join();
    EXPECT_EQ(server.requestCount("/slow.png"), 1u);
    EXPECT_FALSE(fs::exists(destination));
}

// Each of these fails before any request reaches the server: an empty URL, an empty destination, a
// zero time budget or an already requested stop.
TEST_F(AssetFetchTest, RefusedInputsMakeNoRequest) {
    std::stop_source stopped;
    stopped.request_stop();
    server.serve("/a.png", TestResponse{.body = "a"});
    EXPECT_FALSE(fetchAsset("", destination, {}, 1000, kLimit));
    EXPECT_FALSE(fetchAsset(server.url("/a.png"), "", {}, 1000, kLimit));
    EXPECT_FALSE(fetchAsset(server.url("/a.png"), destination, {}, 0, kLimit));
    EXPECT_FALSE(fetchAsset(server.url("/a.png"), destination, stopped.get_token(), 1000, kLimit));
    EXPECT_EQ(server.requestCount("/a.png"), 0u);
}

// The limit is inclusive: a body of exactly kCap bytes is written with nothing logged. Any larger
// body fails after one request, with a size error and no retry warning. That holds whether it
// arrives whole, as a 16 MiB generated body, or in small slow pieces.
TEST_F(AssetFetchTest, BodyAboveTheLimitFailsAtOnceAndLeavesNoFile) {
    constexpr std::uint64_t kCap = 100'000;
    const std::string exact = test::HttpsTestServer::generatedBytes(0, kCap);
    const std::string over = test::HttpsTestServer::generatedBytes(0, kCap + 1);
    struct Case {
        const char* name;
        TestResponse response;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"exactly the limit", {.body = exact}, true},
        {"one byte over", {.body = over}, false},
        {"far over", {.generatedSize = 16 << 20}, false},
        {"over, sent slowly in pieces",
         {.body = over, .dripBytes = 4096, .dripPause = std::chrono::milliseconds(1)},
         false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        server.serve("/asset.bin", item.response);
        server.clearRequests();
        testing::internal::CaptureStderr();
        const bool fetched = fetchAsset(server.url("/asset.bin"), destination, {}, 60'000, kCap, fastRetries());
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(fetched, item.accepted);
        EXPECT_EQ(server.requestCount("/asset.bin"), 1u);
        if (item.accepted) {
            EXPECT_EQ(readFile(destination), exact);
            EXPECT_EQ(log, "");
        } else {
            EXPECT_FALSE(fs::exists(destination));
            EXPECT_NE(log.find(fmt::format("CDN asset '{}' is larger than the limit of {} bytes",
                                           server.url("/asset.bin"), kCap)),
                      std::string::npos)
                << log;
            EXPECT_EQ(log.find("CDN asset attempt"), std::string::npos);
        }
        // The file is removed so that the next case's check for no file sees only what that case
        // left.
        fs::remove(destination);
    }
}

// A redirect to plain http ends in failure after the one request to the test server, and nothing
// is written.
TEST_F(AssetFetchTest, RedirectToPlainHttpIsRefused) {
    server.serve("/moved.png", TestResponse{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/x.png"}}});
    EXPECT_FALSE(fetchAsset(server.url("/moved.png"), destination, {}, 60'000, kLimit, fastRetries()));
    EXPECT_EQ(server.requestCount("/moved.png"), 1u);
    EXPECT_FALSE(fs::exists(destination));
}

}  // namespace
}  // namespace quenra::patch
