#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "remote/proxy_list.h"

namespace quenra::platform {
namespace {

TEST(WindowsProxyList, ParsesWindowsProxyLists) {
    struct Case {
        const char* list;
        std::optional<std::string> proxy;
    };
    const Case cases[] = {
        {"https=a:1;http=b:2", "http://a:1"},
        {"http=b:2;https=a:1", "http://a:1"},
        {"proxy.example:8080", "http://proxy.example:8080"},
        {"https=socks5://s:1080", "socks5://s:1080"},
        {"bare:1;http=b:2", "http://b:2"},
        {"http=b:2;bare:1", "http://b:2"},
        {"HTTPS=a:1", "http://a:1"},
        {"HtTp=b:2", "http://b:2"},
        {"ftp=f:21;http=b:2", "http://b:2"},
        {"ftp=f:21", "http://ftp=f:21"},
        {"  https = a:1 ; http=b:2", "http://b:2"},
        {" https= a:1 ;", "http://a:1"},
        {"https=;http=b:2", "http://b:2"},
        {"http=b:2;http=c:3", "http://c:3"},
        {"", std::nullopt},
        {" ; ; ", std::nullopt},
        {"https=;http=", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(remote::parseProxyList(c.list), c.proxy) << "list: '" << c.list << "'";
    }
}

TEST(WindowsSystemProxy, UnusableUrlsGetNoProxy) {
    EXPECT_FALSE(proxyForUrl("").has_value());
    EXPECT_FALSE(proxyForUrl("https://cdn.example/\xff").has_value());
    EXPECT_FALSE(proxyForUrl(std::string("https://cdn.example/\0x", 22)).has_value());
}

TEST(WindowsSystemProxy, AnswerIsAProxyUrlOrNothing) {
    // Whatever the machine's settings are, an answer always carries a scheme.
    const auto proxy = proxyForUrl("https://cdn.quenra.example/config.json");
    if (proxy) {
        EXPECT_NE(proxy->find("://"), std::string::npos) << *proxy;
    }
}

}  // namespace
}  // namespace quenra::platform
