/*
 * Fetches the pinned news list with one libcurl GET that is limited to HTTPS, bounded in time and
 * size, and cancellable through a stop token polled by the progress callback. The JSON answer is
 * reduced to pinned articles with a positive id and a title, sorted newest first, capped, and
 * written to a cache file through a temporary file. Every failure except cancellation falls back
 * to that cache. The cache goes through the same parser, so cached and fresh articles follow the
 * same rules.
 */
#include "news/news_client.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <memory>
#include <system_error>

#include <curl/curl.h>
#include <fmt/format.h>

#include "build_config.h"
#include "platform/files.h"
#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"

namespace quenra::news {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr long kConnectTimeoutMs = 3'000;
constexpr long kTotalTimeoutMs = 6'000;
constexpr long kMaxRedirects = 3;

struct EasyDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct HeaderListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

// What the transfer callbacks share with the caller; they run on the calling thread.
struct Transfer {
    std::string body;
    // Set when the body would pass kMaxNewsBytes or could not grow, so the resulting libcurl error
    // is reported as a size problem.
    bool overflow = false;
    std::stop_token stop;
};

std::size_t collectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    // Written as a subtraction so it cannot wrap: the body never exceeds kMaxNewsBytes, so the
    // room left is never negative. With 10 bytes of room, a 16-byte chunk ends the transfer.
    if (bytes > kMaxNewsBytes - transfer.body.size()) {
        transfer.overflow = true;
        return 0;  // anything but `bytes` ends the transfer
    }
    try {
        transfer.body.append(data, bytes);
    } catch (...) {
        // No exception may cross libcurl's C frames.
        transfer.overflow = true;
        return 0;
    }
    return bytes;
}

int checkStop(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // A non-zero answer makes libcurl abort the transfer; libcurl calls this only because
    // CURLOPT_NOPROGRESS is cleared.
    return static_cast<Transfer*>(user)->stop.stop_requested() ? 1 : 0;
}

std::string_view withoutTrailingSlashes(std::string_view url) {
    while (!url.empty() && url.back() == '/') url.remove_suffix(1);
    return url;
}

// Control bytes would let a URL add lines to the request's headers.
bool hasControlBytes(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        // DEL counts as well as the C0 range; bytes of 0x80 and above, as in UTF-8, pass.
        return byte < 0x20 || byte == 0x7F;
    });
}

const json* member(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

std::string stringMember(const json& object, const char* key) {
    const json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

bool isPinned(const json& article) {
    const json* value = member(article, "isPinned");
    // Accepts true, a non-zero integer, or the strings "1", "true" and "TRUE"; a float such as
    // 1.0, the string "True", or null all count as not pinned.
    if (!value) return false;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number_unsigned()) return value->get<std::uint64_t>() != 0;
    if (value->is_number_integer()) return value->get<std::int64_t>() != 0;
    if (value->is_string()) {
        const auto& text = value->get_ref<const std::string&>();
        return text == "1" || text == "true" || text == "TRUE";
    }
    return false;
}

std::optional<std::uint64_t> articleId(const json& article) {
    const json* value = member(article, "id");
    // Only a positive whole number is an id: integers must be above 0, and strings must be all
    // digits, so "+7" and "-7" fail while "007" gives 7.
    if (!value) return std::nullopt;
    if (value->is_number_unsigned()) return value->get<std::uint64_t>();
    if (value->is_number_integer()) {
        const auto number = value->get<std::int64_t>();
        if (number > 0) return static_cast<std::uint64_t>(number);
        return std::nullopt;
    }
    if (!value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t id = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
    // from_chars reports a value beyond 64 bits as an error, so an over-long digit string yields
    // no id.
    if (error != std::errc() || end != text.data() + text.size() || id == 0) return std::nullopt;
    return id;
}

std::string resolveImageUrl(const std::string& text, std::string_view origin) {
    if (isHttpsUrl(text)) return text;
    if (text.empty() || origin.empty()) return {};
    if (text.rfind("//", 0) == 0) return "https:" + text;
    if (text.front() == '/') return std::string(origin) + text;
    return std::string(origin) + "/" + text;
}

const json* articleList(const json& value) {
    if (value.is_array()) return &value;
    if (!value.is_object()) return nullptr;
    // Inside an object, "data" is tried before "items"; a key that is present but not an array is
    // passed over.
    for (const char* key : {"data", "items"}) {
        const json* list = member(value, key);
        if (list && list->is_array()) return list;
    }
    return nullptr;
}

std::string transferErrorText(const Transfer& transfer, CURLcode code, const char* errorBuffer, long status) {
    // Checked first: the write callback's refusal surfaces as a libcurl write error, which would
    // otherwise hide the size limit.
    if (transfer.overflow) return "The news API response exceeded the size limit";
    // libcurl's detailed message in the error buffer is preferred over the generic text for the
    // code.
    if (code != CURLE_OK) return errorBuffer[0] != '\0' ? std::string(errorBuffer) : curl_easy_strerror(code);
    return fmt::format("The news API returned HTTP {}", status);
}

struct RequestResult {
    bool cancelled = false;
    std::string error;  // empty when the body in the transfer is the API's answer
};

RequestResult failed(std::string text) { return {false, std::move(text)}; }

// Runs the GET, collecting the body in `transfer`.
RequestResult performRequest(std::string_view newsApiUrl, std::string_view websiteUrl, Transfer& transfer) {
    EasyHandle handle(platform::newTransferHandle());
    if (!handle) return failed("Unable to initialize the news HTTP request");
    CURL* easy = handle.get();

    const std::string site(withoutTrailingSlashes(websiteUrl));
    curl_slist* headers = nullptr;
    for (const std::string& header :
         {std::string("Accept: application/json"), "Origin: " + urlOrigin(websiteUrl), "Referer: " + site + "/"}) {
        curl_slist* extended = curl_slist_append(headers, header.c_str());
        // curl_slist_append answers null on failure without freeing the list, so the list built so
        // far is freed here.
        if (!extended) {
            curl_slist_free_all(headers);
            return failed("Unable to initialize the news HTTP request");
        }
        headers = extended;
    }
    // From here the list is owned by headerList and freed on every return.
    HeaderList headerList(headers);

    const std::string url(newsApiUrl);
    const std::string userAgent = fmt::format("QuenraPatcher/{}", build::kVersion);
    // libcurl writes its error text here during the transfer, so the buffer must stay in scope
    // until curl_easy_perform returns.
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(easy, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Redirects stay on verified TLS: an answer over plain HTTP could come from anyone.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &collectBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &checkStop);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (platform::applySystemTrustStore(easy) != CURLE_OK) {
        return failed("Unable to initialize the news HTTP request");
    }

    const CURLcode code = curl_easy_perform(easy);
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    // Cancellation is checked before the error, so a stopped transfer reports cancelled instead of
    // the abort error libcurl returns.
    if (transfer.stop.stop_requested()) return {true, "The news request was cancelled"};
    if (code != CURLE_OK || status < 200 || status > 299) {
        return failed(transferErrorText(transfer, code, errorBuffer, status));
    }
    return {};
}

void takeCache(NewsResult& result, std::string_view websiteUrl, const fs::path& cacheFolder) {
    result.articles = readPinnedNewsCache(websiteUrl, cacheFolder);
    // fromCache is set only when the cache produced articles; the error text from the failed fetch
    // is kept either way.
    result.fromCache = !result.articles.empty();
}

}  // namespace

// Needs at least one byte after the scheme, and the match is case-sensitive, so an upper-case
// scheme fails.
bool isHttpsUrl(std::string_view text) { return text.size() > 8 && text.substr(0, 8) == "https://"; }

std::string urlOrigin(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    // Keeps the scheme and host and drops any path; a URL with no '/' after "://" is returned
    // whole, and so is text without "://".
    return std::string(url.substr(0, url.find('/', scheme + 3)));
}

std::string formatDisplayDate(std::string_view date) {
    // Turns "YYYY-MM-DD..." into "DD.MM.YYYY". Only the two dashes are checked, not the digits,
    // and a shorter text gives an empty string.
    if (date.size() < 10 || date[4] != '-' || date[7] != '-') return {};
    return fmt::format("{}.{}.{}", date.substr(8, 2), date.substr(5, 2), date.substr(0, 4));
}

std::vector<NewsArticle> parsePinnedArticles(const json& value, std::string_view websiteUrl) {
    std::vector<NewsArticle> articles;
    const json* list = articleList(value);
    if (!list) return articles;
    const std::string site(withoutTrailingSlashes(websiteUrl));
    const std::string origin = urlOrigin(site);

    for (const json& element : *list) {
        // Non-objects, unpinned entries, and entries without a valid id or a non-empty title are
        // dropped without notice.
        if (!element.is_object() || !isPinned(element)) continue;
        const auto id = articleId(element);
        std::string title = stringMember(element, "title");
        if (!id || title.empty()) continue;

        NewsArticle article;
        article.id = *id;
        article.title = std::move(title);
        article.imageUrl = resolveImageUrl(stringMember(element, "pinned_image"), origin);
        article.date = stringMember(element, "schedule_date");
        // schedule_date is preferred and creation_date is the fallback; the cache writer stores
        // the chosen date under creation_date, so a reread keeps it.
        if (article.date.empty()) article.date = stringMember(element, "creation_date");
        article.link = fmt::format("{}/news/{}", site, article.id);
        if (!article.imageUrl.empty())
            article.imageCacheKey = fmt::format("news-api:{}:{}", article.id, article.imageUrl);
        article.displayDate = stringMember(element, "display_date");
        if (article.displayDate.empty()) article.displayDate = formatDisplayDate(article.date);
        articles.push_back(std::move(article));
    }

    // Byte-wise on the raw dates, so ISO-8601 texts go newest first; the newer id wins a tie.
    std::stable_sort(articles.begin(), articles.end(), [](const NewsArticle& a, const NewsArticle& b) {
        // An empty date sorts after every dated article, and entries with equal date and id keep
        // their input order.
        if (a.date != b.date) return a.date > b.date;
        return a.id > b.id;
    });
    // The cap is applied after sorting, so the newest articles are the ones kept.
    if (articles.size() > kMaxPinnedArticles) articles.resize(kMaxPinnedArticles);
    return articles;
}

bool writePinnedNewsCache(const std::vector<NewsArticle>& articles, const fs::path& cacheFolder) {
    json document = json::array();
    for (const NewsArticle& article : articles) {
        // Entries are written in the shape parsePinnedArticles reads, with isPinned true and the
        // already resolved image URL, so a reread gives the same articles.
        document.push_back({{"creation_date", article.date},
                            {"display_date", article.displayDate},
                            {"id", article.id},
                            {"isPinned", true},
                            {"pinned_image", article.imageUrl},
                            {"title", article.title}});
    }
    // The replace handler substitutes invalid UTF-8 instead of throwing, so an odd title cannot
    // abort the write.
    const std::string content = document.dump(-1, ' ', false, json::error_handler_t::replace);

    const fs::path target = cacheFolder / std::string(kPinnedNewsCacheName);
    fs::path temporary = target;
    temporary += ".download";
    {
        std::ofstream stream(temporary, std::ios::binary | std::ios::trunc);
        if (!stream) return false;
        stream.write(content.data(), static_cast<std::streamsize>(content.size()));
        stream.close();
        if (!stream) {
            std::error_code error;
            fs::remove(temporary, error);
            return false;
        }
    }
    if (platform::atomicReplace(temporary, target)) return true;
    // When atomicReplace fails, the old cache is removed and the temporary renamed; between those
    // two steps there is no cache file.
    std::error_code error;
    fs::remove(target, error);
    fs::rename(temporary, target, error);
    if (!error) return true;
    fs::remove(temporary, error);
    return false;
}

std::vector<NewsArticle> readPinnedNewsCache(std::string_view websiteUrl, const fs::path& cacheFolder) {
    try {
        const fs::path file = cacheFolder / std::string(kPinnedNewsCacheName);
        std::error_code error;
        if (!fs::is_regular_file(file, error)) return {};
        const auto size = fs::file_size(file, error);
        if (error || size > kMaxNewsBytes) return {};
        std::ifstream stream(file, std::ios::binary);
        if (!stream) return {};
        std::string content(static_cast<std::size_t>(size), '\0');
        stream.read(content.data(), static_cast<std::streamsize>(size));
        // The text is cut to what was actually read, in case the file shrank after its size was
        // taken.
        content.resize(static_cast<std::size_t>(stream.gcount()));
        // Parsing without exceptions marks bad JSON as discarded, which counts as an empty cache.
        const json document = json::parse(content, nullptr, false);
        if (document.is_discarded()) return {};
        return parsePinnedArticles(document, websiteUrl);
    } catch (...) {
        return {};
    }
}

NewsResult fetchPinnedNews(std::string_view newsApiUrl, std::string_view websiteUrl, std::stop_token stop,
                           const fs::path& cacheFolder) {
    NewsResult result;
    // Both URLs must be HTTPS and free of control bytes before any request; when they are not, the
    // cache is not read either.
    if (!isHttpsUrl(newsApiUrl) || !isHttpsUrl(websiteUrl) || hasControlBytes(newsApiUrl) ||
        hasControlBytes(websiteUrl)) {
        result.error = "The news API or website URL is invalid";
        return result;
    }
    Transfer transfer;
    transfer.stop = stop;
    RequestResult request;
    try {
        request = performRequest(newsApiUrl, websiteUrl, transfer);
    } catch (const std::exception&) {
        request = failed("Unable to initialize the news HTTP request");
    }
    result.error = std::move(request.error);
    // A cancelled fetch returns its message with no articles and does not read the cache.
    if (request.cancelled) return result;
    if (!result.error.empty()) {
        takeCache(result, websiteUrl, cacheFolder);
        return result;
    }

    const json document = json::parse(transfer.body, nullptr, false);
    if (document.is_discarded()) {
        result.error = "The news API did not return JSON";
        takeCache(result, websiteUrl, cacheFolder);
        return result;
    }
    result.articles = parsePinnedArticles(document, websiteUrl);
    if (result.articles.empty()) {
        result.error = "The news API returned no usable pinned articles";
        takeCache(result, websiteUrl, cacheFolder);
        return result;
    }
    // A failed cache write leaves the result unchanged; the fresh articles are still returned.
    writePinnedNewsCache(result.articles, cacheFolder);
    return result;
}

}  // namespace quenra::news
