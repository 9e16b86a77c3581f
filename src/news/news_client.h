#pragma once

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The pinned articles of the project website's news API, and their cache "pinned_news.json" in
// tempRoot, offered when the API cannot be used. Nothing here logs: every failure becomes the
// result's error text for the caller.
namespace quenra::news {

inline constexpr std::string_view kPinnedNewsCacheName = "pinned_news.json";
inline constexpr std::size_t kMaxPinnedArticles = 3;
inline constexpr std::size_t kMaxNewsBytes = 2'097'152;  // response body and cache file

struct NewsArticle {
    std::uint64_t id = 0;
    std::string title;          // never empty
    std::string imageUrl;       // absolute, or empty
    std::string link;           // website URL without trailing slashes + "/news/" + id
    std::string imageCacheKey;  // "news-api:{id}:{imageUrl}", empty when imageUrl is
    std::string displayDate;    // what the user sees, may be empty
    std::string date;           // raw date the ordering uses (schedule, else creation), may be empty
};

struct NewsResult {
    std::vector<NewsArticle> articles;  // at most three, newest first
    bool fromCache = false;             // articles came from the cache file (and are not empty)
    std::string error;                  // why the API's answer was not used; empty on success
};

// One GET of `newsApiUrl` (at most 6 s and 2 MiB), keeping the pinned articles; on success they
// replace the cache in `cacheFolder`, on most failures the cache is read instead. A requested
// `stop` ends the transfer and answers no articles. Runs on the news thread; blocks.
NewsResult fetchPinnedNews(std::string_view newsApiUrl, std::string_view websiteUrl, std::stop_token stop,
                           const std::filesystem::path& cacheFolder);

// The pinned articles of an API answer or of the cache file ({"data": [...]}, {"items": [...]} or
// a bare array), newest first, at most three. Links and image URLs are built from `websiteUrl`.
std::vector<NewsArticle> parsePinnedArticles(const nlohmann::json& value, std::string_view websiteUrl);

// "2024-05-17T10:00:00Z" gives "17.05.2024"; texts not shaped like a date give "".
std::string formatDisplayDate(std::string_view date);

// Replaces cacheFolder / "pinned_news.json" with `articles` (compact JSON, through a temporary
// "pinned_news.json.download" beside it). Answers whether the cache now holds them.
bool writePinnedNewsCache(const std::vector<NewsArticle>& articles, const std::filesystem::path& cacheFolder);

// The cached articles with links rebuilt for `websiteUrl`; empty on any problem.
std::vector<NewsArticle> readPinnedNewsCache(std::string_view websiteUrl, const std::filesystem::path& cacheFolder);

// True when `text` begins with "https://" and has at least one more character.
bool isHttpsUrl(std::string_view text);

// The text up to, not including, the first "/" after "://" (all of it when there is none).
std::string urlOrigin(std::string_view url);

}  // namespace quenra::news
