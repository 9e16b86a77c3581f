// The website's news answer: the pinned articles kept, and what a card shows of them escaped so that
// a title can never become markup (cards escape with util::escapeMarkup).
#include <string>

#include "fuzz_support.h"
#include "news/news_client.h"
#include "remote/json_document.h"
#include "util/text.h"

using namespace quenra;

namespace {

constexpr std::string_view kWebsite = "https://quenra.example";

// Passes only if no raw <, >, " or ' remains and each & opens one of the five entities, so "a&b"
// must come back as "a&amp;b".
void requireNoMarkup(const std::string& escaped) {
    fuzz::require(escaped.find_first_of("<>\"'") == std::string::npos, "escaped card text holds no markup characters");
    // Each search resumes one byte after the last ampersand found, so an entity's own & is checked
    // once and the scan moves past it.
    for (std::size_t at = escaped.find('&'); at != std::string::npos; at = escaped.find('&', at + 1)) {
        const std::string_view rest = std::string_view(escaped).substr(at);
        fuzz::require(rest.starts_with("&amp;") || rest.starts_with("&lt;") || rest.starts_with("&gt;") ||
                          rest.starts_with("&quot;") || rest.starts_with("&#39;"),
                      "every ampersand of escaped text starts an entity");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);
    // The raw input is escaped before any JSON parsing, so every input exercises escaping, even
    // one that is not JSON.
    requireNoMarkup(util::escapeMarkup(text));

    nlohmann::json document;
    std::string error;
    // Input that does not parse as JSON ends the run here, after the escape check.
    if (!remote::parseJsonDocument(text, document, error)) return 0;
    const auto articles = news::parsePinnedArticles(document, kWebsite);
    fuzz::require(articles.size() <= news::kMaxPinnedArticles, "at most three pinned articles");
    for (const auto& article : articles) {
        fuzz::require(!article.title.empty(), "every article has a title");
        fuzz::require(article.link.starts_with(std::string(kWebsite) + "/news/"), "every link stays on the website");
        fuzz::require(article.imageUrl.empty() || news::isHttpsUrl(article.imageUrl), "pictures come over HTTPS");
        requireNoMarkup(util::escapeMarkup(article.title));
        requireNoMarkup(util::escapeMarkup(article.displayDate));
    }
    return 0;
}
