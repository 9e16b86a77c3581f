#include "platform/system_proxy.h"

#include <proxy.h>


#include "util/text.h"

namespace quenra::platform {
namespace {

// libproxy caches PAC scripts in its factory, so one factory lives for the whole process. It is
// never freed: threads may still ask for a proxy while the process ends.
pxProxyFactory* sharedFactory() {
    static pxProxyFactory* factory = px_proxy_factory_new();
    return factory;
}

// Schemes libcurl accepts for a proxy. libproxy's "socks://" means "version 5 first".
std::optional<std::string> asCurlProxy(std::string_view proxy) {
    const auto separator = proxy.find("://");
    if (separator == std::string_view::npos || separator + 3 >= proxy.size()) return std::nullopt;
    const std::string scheme = util::asciiLower(proxy.substr(0, separator));
    std::string_view rest = proxy.substr(separator + 3);
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    if (rest.empty()) return std::nullopt;
    if (scheme == "socks") return "socks5://" + std::string(rest);
    if (scheme == "http" || scheme == "https" || scheme == "socks4" || scheme == "socks4a" ||
        scheme == "socks5" || scheme == "socks5h") {
        return scheme + "://" + std::string(rest);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> proxyForUrl(std::string_view url) {
    if (url.empty() || !util::isValidUtf8(url) || url.find('\0') != std::string_view::npos) return std::nullopt;
    pxProxyFactory* factory = sharedFactory();
    if (!factory) return std::nullopt;
    const std::string text(url);
    char** proxies = px_proxy_factory_get_proxies(factory, text.c_str());
    if (!proxies) return std::nullopt;
    std::optional<std::string> chosen;
    // The list is in order of preference; "direct://" first means no proxy.
    for (char** entry = proxies; *entry; ++entry) {
        const std::string_view candidate(*entry);
        if (util::equalsIgnoreAsciiCase(candidate, "direct://")) break;
        chosen = asCurlProxy(candidate);
        if (chosen) break;
    }
    px_proxy_factory_free_proxies(proxies);
    return chosen;
}

}  // namespace quenra::platform
