#include "remote/proxy_list.h"

#include "util/text.h"

namespace quenra::remote {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && util::equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

}  // namespace

std::optional<std::string> parseProxyList(std::string_view list) {
    if (list.empty()) return std::nullopt;
    std::string httpsProxy;
    std::string httpProxy;
    while (true) {
        const auto separator = list.find(';');
        const std::string_view entry = trim(list.substr(0, separator));
        if (startsWithIgnoringCase(entry, "https=")) {
            // A later "https=" entry overwrites an earlier one. An empty value such as "https="
            // leaves it empty, so the HTTP choice is used.
            httpsProxy = std::string(trim(entry.substr(6)));
        } else if (startsWithIgnoringCase(entry, "http=")) {
            httpProxy = std::string(trim(entry.substr(5)));
        } else if (!entry.empty() && httpProxy.empty()) {
            httpProxy = std::string(entry);
        }
        if (separator == std::string_view::npos) break;
        list.remove_prefix(separator + 1);
    }
    std::string result = !httpsProxy.empty() ? httpsProxy : httpProxy;
    if (result.empty()) return std::nullopt;
    if (result.find("://") == std::string::npos) result.insert(0, "http://");
    return result;
}

}  // namespace quenra::remote
