/*
 * Tests fetchPinnedNews against a local HTTPS test server, with a cache folder for each test. A
 * good answer yields the pinned articles, with links and image URLs made absolute against the
 * website, and writes them to the cache. A bad status, an oversized or non-JSON body, an answer
 * with no usable article or a transfer failure returns an error. In those cases the fetch falls
 * back to the cached articles when there are any. Invalid URLs, an untrusted certificate, a
 * plain-HTTP redirect and a cancelled request also give an error, and neither the invalid nor the
 * cancelled case reads the cache.
 */
#include "news/news_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "news_test_support.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"

namespace quenra::news {
namespace {

using namespace test_support;

class NewsFetchTest : public testing::Test {
protected:
    // The server matches on the path /api/news/, while the query limit=50 travels with it and is
    // checked below.
    std::string apiUrl() const { return server_.url("/api/news/?limit=50"); }
    std::string website() const { return server_.baseUrl() + "/"; }

    // A default stop token never requests a stop.
    NewsResult fetch(std::stop_token stop = {}) { return fetchPinnedNews(apiUrl(), website(), stop, cache_); }

    // Parses two pinned articles against the website and writes them as the cache that the failure
    // cases fall back on.
    void seedCacheWithTwo() {
        const json list = json::array({pinned(1, "Cached one", "2023-01-01"), pinned(2, "Cached two", "2023-01-02")});
        ASSERT_TRUE(writePinnedNewsCache(parsePinnedArticles(list, website()), cache_));
    }

    test::HttpsTestServer server_;
    fs::path cache_ = test::makeTempFolder("news");
};

TEST_F(NewsFetchTest, PinnedArticlesAreFetchedAndCached) {
    json article = pinned(12, "Fresh", "2024-06-01T08:00:00Z");
    article["pinned_image"] = "/uploads/fresh.jpg";
    // The answer wraps the articles in a data field. The one with only an id and a title is not
    // taken, so one article remains.
    const json body = {{"data", json::array({article, {{"id", 13}, {"title", "Unpinned"}}})}};
    server_.serve("/api/news/", {.body = body.dump()});

    const auto result = fetch();

    EXPECT_EQ(result.error, "");
    EXPECT_FALSE(result.fromCache);
    ASSERT_EQ(result.articles.size(), 1u);
    // The relative image path is joined to the server's base URL, and the link is that base plus
    // /news/ and the id.
    EXPECT_EQ(result.articles[0].imageUrl, server_.baseUrl() + "/uploads/fresh.jpg");
    EXPECT_EQ(result.articles[0].link, server_.baseUrl() + "/news/12");
    EXPECT_EQ(ids(readPinnedNewsCache(website(), cache_)), std::vector<std::uint64_t>{12});

    const auto requests = server_.requestsFor("/api/news/");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].query, "limit=50");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // Origin is the bare base URL, while Referer is the website with its trailing slash.
    EXPECT_EQ(requests[0].header("Origin"), server_.baseUrl());
    EXPECT_EQ(requests[0].header("Referer"), server_.baseUrl() + "/");
    EXPECT_EQ(requests[0].header("User-Agent"), "QuenraPatcher/1.4.8");
}

TEST_F(NewsFetchTest, ServerErrorFallsBackToTheCache) {
    seedCacheWithTwo();
    server_.serve("/api/news/", {.status = 503, .body = "busy"});

    const auto result = fetch();

    EXPECT_EQ(result.error, "The news API returned HTTP 503");
    EXPECT_TRUE(result.fromCache);
    // The cached articles come back as 2 then 1, the reverse of the order they were seeded in.
    EXPECT_EQ(ids(result.articles), (std::vector<std::uint64_t>{2, 1}));
}

TEST_F(NewsFetchTest, OversizedBodyIsCutAndTheCacheUsed) {
    seedCacheWithTwo();
    // One byte over kMaxNewsBytes is enough to trip the limit.
    server_.serve("/api/news/", {.generatedSize = kMaxNewsBytes + 1});

    const auto result = fetch();

    EXPECT_EQ(result.error, "The news API response exceeded the size limit");
    EXPECT_TRUE(result.fromCache);
    EXPECT_EQ(result.articles.size(), 2u);
}

TEST_F(NewsFetchTest, UnusableAnswersFallBackToTheCache) {
    struct Case {
        test::TestResponse response;
        std::string error;
    };
    const Case cases[] = {
        {{.body = "<html>maintenance</html>"}, "The news API did not return JSON"},
        {{.body = std::string(100000, '[')}, "The news API did not return JSON"},
        {{.body = R"({"data": [{"id": 1, "title": "Unpinned"}]})"}, "The news API returned no usable pinned articles"},
        {{.status = 404}, "The news API returned HTTP 404"},
    };
    // One seeding serves all the cases, as each failure falls back to the cache and leaves its two
    // articles in place.
    seedCacheWithTwo();
    for (const auto& testCase : cases) {
        server_.serve("/api/news/", testCase.response);
        const auto result = fetch();
        EXPECT_EQ(result.error, testCase.error);
        EXPECT_TRUE(result.fromCache);
        EXPECT_EQ(result.articles.size(), 2u);
    }
}

TEST_F(NewsFetchTest, NoCacheMeansNoArticles) {
    server_.serve("/api/news/", {.status = 500});
    const auto result = fetch();
    EXPECT_EQ(result.error, "The news API returned HTTP 500");
    EXPECT_FALSE(result.fromCache);
    EXPECT_TRUE(result.articles.empty());
}

TEST_F(NewsFetchTest, TransferFailuresCarryTheLibraryText) {
    seedCacheWithTwo();
    server_.serve("/api/news/", {.dropConnection = true});
    const auto result = fetch();
    EXPECT_FALSE(result.error.empty());
    // A dropped connection reports the transfer library's own text rather than a message starting
    // The news API.
    EXPECT_EQ(result.error.find("The news API"), std::string::npos) << result.error;
    EXPECT_TRUE(result.fromCache);
}

TEST_F(NewsFetchTest, UntrustedServerIsRefused) {
    test::HttpsTestServer untrusted(test::HttpsTestServer::Certificate::untrusted);
    untrusted.serve("/api/news/", {.body = json::array({pinned(1, "Spoofed")}).dump()});
    // The client does not trust the server's certificate, so the connection is refused before any
    // request is handled.
    const auto result = fetchPinnedNews(untrusted.url("/api/news/"), untrusted.baseUrl(), {}, cache_);
    EXPECT_FALSE(result.error.empty());
    EXPECT_TRUE(result.articles.empty());
    EXPECT_EQ(untrusted.requestCount("/api/news/"), 0u);
}

TEST_F(NewsFetchTest, RedirectsAreFollowedOverHttpsOnly) {
    server_.serve("/api/news/", {.status = 302, .headers = {{"Location", server_.url("/moved")}}});
    server_.serve("/moved", {.body = json::array({pinned(3, "Moved")}).dump()});
    EXPECT_EQ(ids(fetch().articles), std::vector<std::uint64_t>{3});

    // The same server reached over plain http. The redirect there is refused, and the count of 1
    // for /moved is the request from the earlier HTTPS redirect.
    const std::string plain = "http://127.0.0.1:" + std::to_string(server_.port()) + "/moved";
    server_.serve("/api/news/", {.status = 302, .headers = {{"Location", plain}}});
    const auto result = fetch();
    EXPECT_FALSE(result.error.empty());
    EXPECT_EQ(server_.requestCount("/moved"), 1u);
}

TEST_F(NewsFetchTest, InvalidUrlsMakeNoRequestAndReadNoCache) {
    seedCacheWithTwo();
    server_.serve("/api/news/", {.body = json::array({pinned(1, "x")}).dump()});
    // A website over http, an API over http, a website with no host and a website carrying CR LF
    // plus a header line are each rejected before any connection.
    const std::pair<std::string, std::string> cases[] = {
        {apiUrl(), "http://quenra.example"},
        {"http://127.0.0.1/api/news/", website()},
        {apiUrl(), "https://"},
        {apiUrl(), website() + "\r\nX-Injected: 1"},
    };
    for (const auto& [api, site] : cases) {
        const auto result = fetchPinnedNews(api, site, {}, cache_);
        EXPECT_EQ(result.error, "The news API or website URL is invalid");
        EXPECT_TRUE(result.articles.empty());
        EXPECT_FALSE(result.fromCache);
    }
    // No connection reached the server, and although a cache was seeded, none of the results came
    // from it.
    EXPECT_EQ(server_.connectionCount(), 0u);
}

TEST_F(NewsFetchTest, StopEndsTheRequestWithoutReadingTheCache) {
    seedCacheWithTwo();
    // A 30-second delay keeps the request open while the stopper acts.
    server_.serve("/api/news/", {.body = "[]", .delay = std::chrono::seconds(30)});
    std::stop_source stop;
    // Waits until the server has seen the request, so the stop lands while the transfer is running
    // rather than before it starts.
    std::jthread stopper([&] {
        while (server_.requestCount("/api/news/") == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop.request_stop();
    });

    const auto result = fetch(stop.get_token());

    // A cancelled fetch returns with no articles instead of the seeded cache.
    EXPECT_EQ(result.error, "The news request was cancelled");
    EXPECT_TRUE(result.articles.empty());
    EXPECT_FALSE(result.fromCache);
}

}  // namespace
}  // namespace quenra::news
