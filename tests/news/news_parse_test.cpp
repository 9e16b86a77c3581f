// Reading the news API's answer and the cache of pinned articles: no network.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "news/news_client.h"
#include "news_test_support.h"
#include "support/test_environment.h"

namespace quenra::news {
namespace {

using namespace test_support;

// parsePinnedArticles finds the article list in a "data" array, an "items" array or a bare
// top-level array, and all three give the same result. Article 2 carries 2024-02-01, which is
// later than the helper's default date for article 1, so newest-first order yields {2, 1}.
TEST(NewsParseTest, DataItemsAndBareArraysAreReadAlike) {
    const json list = json::array({pinned(1, "One"), pinned(2, "Two", "2024-02-01")});
    const std::vector<std::uint64_t> expected = {2, 1};
    EXPECT_EQ(ids(parsePinnedArticles(json{{"data", list}}, kWebsite)), expected);
    EXPECT_EQ(ids(parsePinnedArticles(json{{"items", list}}, kWebsite)), expected);
    EXPECT_EQ(ids(parsePinnedArticles(list, kWebsite)), expected);
    // A "data" value that is not an array is passed over, and the "items" array is still read.
    EXPECT_EQ(ids(parsePinnedArticles(json{{"data", "no"}, {"items", list}}, kWebsite)), expected);
    // Only "data" and "items" are searched, so a list under "results" yields nothing rather than
    // an error.
    EXPECT_TRUE(parsePinnedArticles(json{{"results", list}}, kWebsite).empty());
    EXPECT_TRUE(parsePinnedArticles(json("text"), kWebsite).empty());
    // Each entry that is not an object (number, string, null, nested array) is dropped, which
    // leaves an empty list.
    EXPECT_TRUE(parsePinnedArticles(json::array({1, "x", nullptr, json::array()}), kWebsite).empty());
}

// The isPinned flag counts only as true, the integers 1 and -1, or the exact strings "1", "true"
// and "TRUE". The other listed values leave the article out: "True", the float 1.0, "yes", "0",
// zero, false, null and an array. So matching is per listed spelling, not case-folded.
TEST(NewsParseTest, OnlyClearlyPinnedArticlesCount) {
    const std::pair<json, bool> cases[] = {
        {true, true},     {1, true},
        {-1, true},       {"1", true},
        {"true", true},   {"TRUE", true},
        {false, false},   {0, false},
        {1.0, false},     {"yes", false},
        {"True", false},  {"0", false},
        {nullptr, false}, {json::array({1}), false},
    };
    for (const auto& [value, expected] : cases) {
        json article = pinned(5, "Title");
        article["isPinned"] = value;
        // The dumped value names the failing case in the message, because one loop runs all
        // fourteen cases.
        EXPECT_EQ(parsePinnedArticles(json::array({article}), kWebsite).size(), expected ? 1u : 0u) << value.dump();
    }
    // An article with no isPinned field at all is not pinned either.
    json absent = pinned(5, "Title");
    absent.erase("isPinned");
    EXPECT_TRUE(parsePinnedArticles(json::array({absent}), kWebsite).empty());
}

// Ids are accepted as non-negative integers up to 2^64-1, or as texts made only of digits, with
// leading zeros allowed ("0042" gives 42). Refused are texts with a sign, a space, a letter or a
// value one past the 64-bit maximum, as well as floats, null and negative numbers. The digit text
// "0" is refused although the number 0 is accepted.
TEST(NewsParseTest, IdsMustBeWholeNonNegativeNumbersOrDigitTexts) {
    const std::pair<json, std::optional<std::uint64_t>> cases[] = {
        {"0042", 42},
        {json::parse("0"), 0},
        {7, 7},
        {"18446744073709551615", 18446744073709551615ull},
        {18446744073709551615ull, 18446744073709551615ull},
        {"42a", std::nullopt},
        {-3, std::nullopt},
        {4.5, std::nullopt},
        {"0", std::nullopt},
        {"", std::nullopt},
        {"-5", std::nullopt},
        {" 5", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // The case value becomes the article's id, and an accepted id must leave exactly one
        // article that carries the parsed number.
        const auto articles = parsePinnedArticles(json::array({pinned(value, "Title")}), kWebsite);
        if (expected) {
            ASSERT_EQ(articles.size(), 1u) << value.dump();
            EXPECT_EQ(articles[0].id, *expected);
        } else {
            EXPECT_TRUE(articles.empty()) << value.dump();
        }
    }
}

// A title must be a non-empty string, so the empty title and the numeric one are dropped. Markup
// in a title is kept verbatim, neither escaped nor stripped at parse time.
TEST(NewsParseTest, ArticlesWithoutTitleAreSkipped) {
    json numberTitle = pinned(1, "x");
    numberTitle["title"] = 12;
    const json list = json::array({pinned(2, ""), numberTitle, pinned(3, "<script>alert(1)</script>")});
    const auto articles = parsePinnedArticles(list, kWebsite);
    ASSERT_EQ(articles.size(), 1u);
    EXPECT_EQ(articles[0].title, "<script>alert(1)</script>");
}

// At most three articles come back, newest creation date first. Of five articles dated 2024-01-01
// to 2024-01-05, ids 5, 4 and 3 remain.
TEST(NewsParseTest, NewestThreeComeFirstAndEqualDatesByDescendingId) {
    json list = json::array();
    for (int day = 1; day <= 5; ++day) list.push_back(pinned(day, "Day", fmt::format("2024-01-0{}", day)));
    EXPECT_EQ(ids(parsePinnedArticles(list, kWebsite)), (std::vector<std::uint64_t>{5, 4, 3}));

    // Ids 10 and 30 share a date, so they fall back to descending id (30 before 10). The stamp of
    // 20, the same day with a time, is ordered as newer. 40, with an empty date, is the one left
    // out of the three.
    const json ties = json::array({pinned(10, "a", "2024-03-01"), pinned(30, "b", "2024-03-01"),
                                   pinned(20, "c", "2024-03-01T12:00"), pinned(40, "d", "")});
    EXPECT_EQ(ids(parsePinnedArticles(ties, kWebsite)), (std::vector<std::uint64_t>{20, 30, 10}));
}

// Image paths resolve against the website's origin only, so a website path such as "/site//" is
// dropped. A path without a leading slash gets one, "//" is given the https scheme and an https
// URL is kept as is. An http URL is not taken as absolute; it is appended to the origin as a path.
// No image gives an empty URL.
TEST(NewsParseTest, ImagesResolveAgainstTheWebsiteOrigin) {
    struct Case {
        std::string website;
        std::string image;
        std::string expected;
    };
    const Case cases[] = {
        {"https://quenra.example", "/uploads/a.jpg", "https://quenra.example/uploads/a.jpg"},
        {"https://quenra.example/", "/uploads/a.jpg", "https://quenra.example/uploads/a.jpg"},
        {"https://quenra.example/site//", "/uploads/a.jpg", "https://quenra.example/uploads/a.jpg"},
        {"https://quenra.example/", "uploads/a.jpg", "https://quenra.example/uploads/a.jpg"},
        {"https://quenra.example/", "//cdn/x.jpg", "https://cdn/x.jpg"},
        {"https://quenra.example/", "https://img.example/x.png", "https://img.example/x.png"},
        {"https://quenra.example/", "http://img.example/x.png", "https://quenra.example/http://img.example/x.png"},
        {"https://quenra.example/", "", ""},
    };
    for (const auto& testCase : cases) {
        json article = pinned(7, "Title");
        article["pinned_image"] = testCase.image;
        const auto articles = parsePinnedArticles(json::array({article}), testCase.website);
        ASSERT_EQ(articles.size(), 1u);
        EXPECT_EQ(articles[0].imageUrl, testCase.expected) << testCase.website << " " << testCase.image;
        EXPECT_EQ(articles[0].imageCacheKey, testCase.expected.empty() ? "" : "news-api:7:" + testCase.expected);
    }
    json numberImage = pinned(7, "Title");
    numberImage["pinned_image"] = 5;
    // A pinned_image that is not a string resolves to no image, and the article itself is still
    // kept.
    EXPECT_EQ(parsePinnedArticles(json::array({numberImage}), kWebsite)[0].imageUrl, "");
}

// Links join the full website, path included, with "news/<id>", unlike images, which use only the
// origin. The article date is schedule_date when non-empty, otherwise creation_date. displayDate
// is that date as DD.MM.YYYY, unless the API sends display_date, which is used unchanged.
TEST(NewsParseTest, LinksAndDatesAreDerived) {
    json scheduled = pinned(7, "Scheduled", "2024-01-01T00:00:00Z");
    scheduled["schedule_date"] = "2024-05-17T10:00:00Z";
    json emptySchedule = pinned(8, "Created", "2023-12-24");
    emptySchedule["schedule_date"] = "";
    json shown = pinned(9, "Shown", "2023-01-01");
    shown["display_date"] = "New Year";

    const auto articles =
        parsePinnedArticles(json::array({scheduled, emptySchedule, shown}), "https://quenra.example/site/");
    ASSERT_EQ(articles.size(), 3u);
    // The website's trailing slash is not doubled: ".../site/" plus "news/7".
    EXPECT_EQ(articles[0].link, "https://quenra.example/site/news/7");
    EXPECT_EQ(articles[0].date, "2024-05-17T10:00:00Z");
    EXPECT_EQ(articles[0].displayDate, "17.05.2024");
    EXPECT_EQ(articles[1].date, "2023-12-24");
    EXPECT_EQ(articles[1].displayDate, "24.12.2023");
    EXPECT_EQ(articles[2].displayDate, "New Year");
}

// formatDisplayDate checks the shape, not the digits: at least ten characters, with dashes at
// offsets 4 and 7. It then joins characters 8-9, 5-6 and 0-3 with dots, so "abcd-ef-ghij" becomes
// "gh.ef.abcd". A nine-character date, slashes or an empty text give an empty result.
TEST(NewsParseTest, DisplayDateNeedsTheDashesOfADate) {
    const std::pair<std::string, std::string> cases[] = {
        {"2024-05-17T10:00:00Z", "17.05.2024"},
        {"2024-05-17", "17.05.2024"},
        {"2024-05-1", ""},
        {"2024/05/17", ""},
        {"", ""},
        {"abcd-ef-ghij", "gh.ef.abcd"},
    };
    for (const auto& [date, expected] : cases) EXPECT_EQ(formatDisplayDate(date), expected) << date;
}

TEST(NewsUrlTest, HttpsRuleAndOrigin) {
    EXPECT_TRUE(isHttpsUrl("https://a"));
    EXPECT_FALSE(isHttpsUrl("https://"));
    EXPECT_FALSE(isHttpsUrl("http://quenra.example"));
    EXPECT_FALSE(isHttpsUrl("HTTPS://quenra.example"));
    EXPECT_FALSE(isHttpsUrl(""));
    EXPECT_EQ(urlOrigin("https://quenra.example/a/b"), "https://quenra.example");
    EXPECT_EQ(urlOrigin("https://quenra.example:8443"), "https://quenra.example:8443");
    EXPECT_EQ(urlOrigin("no-scheme/path"), "no-scheme/path");
}

// Each test gets its own temporary folder, and pinned_news.json inside it is the file that the
// cache read and write functions use.
class NewsCacheTest : public testing::Test {
protected:
    fs::path folder_ = test::makeTempFolder("news-cache");
    fs::path cacheFile_ = folder_ / "pinned_news.json";
};

// The cache holds compact JSON with sorted keys, in the API's own field names. It stores the
// chosen date as creation_date, the formatted display_date, the already resolved image URL and
// isPinned true. Link and image cache key are not stored. Reading rebuilds the link from the
// website passed in (other.example here), while the stored image URL keeps its original origin.
TEST_F(NewsCacheTest, CacheIsCompactWithSortedKeysAndRebuildsLinks) {
    json article = pinned(7, "Title \"quoted\"", "2024-05-17T10:00:00Z");
    article["pinned_image"] = "/a.jpg";
    const auto articles = parsePinnedArticles(json::array({article}), kWebsite);

    ASSERT_TRUE(writePinnedNewsCache(articles, folder_));

    EXPECT_EQ(readFile(cacheFile_),
              R"([{"creation_date":"2024-05-17T10:00:00Z","display_date":"17.05.2024","id":7,"isPinned":true,)"
              R"("pinned_image":"https://quenra.example/a.jpg","title":"Title \"quoted\""}])");
    // The side file pinned_news.json.download must not remain after a successful write.
    EXPECT_FALSE(fs::exists(folder_ / "pinned_news.json.download"));

    const auto cached = readPinnedNewsCache("https://other.example/", folder_);
    ASSERT_EQ(cached.size(), 1u);
    EXPECT_EQ(cached[0].title, "Title \"quoted\"");
    EXPECT_EQ(cached[0].imageUrl, "https://quenra.example/a.jpg");
    EXPECT_EQ(cached[0].link, "https://other.example/news/7");
    EXPECT_EQ(cached[0].imageCacheKey, "news-api:7:https://quenra.example/a.jpg");
    EXPECT_EQ(cached[0].displayDate, "17.05.2024");
    EXPECT_EQ(cached[0].date, "2024-05-17T10:00:00Z");
}

// Each unusable cache gives an empty list: a missing file, text that is not JSON, and valid JSON
// padded past kMaxNewsBytes. The padded case shows the limit applies to the file's size, not its
// content. A folder standing where the file should be also gives nothing.
TEST_F(NewsCacheTest, UnusableCacheFilesGiveNothing) {
    EXPECT_TRUE(readPinnedNewsCache(kWebsite, folder_).empty());

    writeFile(cacheFile_, "not json");
    EXPECT_TRUE(readPinnedNewsCache(kWebsite, folder_).empty());

    const std::string valid = json::array({pinned(1, "x")}).dump();
    writeFile(cacheFile_, valid + std::string(kMaxNewsBytes, ' '));
    EXPECT_TRUE(readPinnedNewsCache(kWebsite, folder_).empty());

    fs::remove(cacheFile_);
    fs::create_directory(cacheFile_);
    EXPECT_TRUE(readPinnedNewsCache(kWebsite, folder_).empty());
    // Writing into a folder that does not exist reports failure.
    EXPECT_FALSE(writePinnedNewsCache(parsePinnedArticles(json::parse(valid), kWebsite), folder_ / "missing"));
}

}  // namespace
}  // namespace quenra::news
