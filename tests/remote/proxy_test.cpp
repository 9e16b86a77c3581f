/*
 * Tests two ways of finding a proxy. parseProxyList picks one proxy URL out of a
 * semicolon-separated list. platform::proxyForUrl looks up the proxy for one URL from environment
 * variables. The table test compares each list with its expected optional URL. ScopedEnv sets or
 * clears one variable for a scope and puts the earlier value back when it ends, so the lookup test
 * does not change the environment seen by later tests.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/system_proxy.h"
#include "remote/proxy_list.h"

namespace quenra::remote {
namespace {

TEST(ParseProxyListTest, ChoosesTheHttpsProxyFirst) {
    struct Case {
        const char* list;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"", std::nullopt},
        {" ; ;", std::nullopt},
        {"https=a:1;http=b:2", "http://a:1"},
        {"http=b:2;https=a:1", "http://a:1"},
        {"proxy.example:8080", "http://proxy.example:8080"},
        {"https=socks5://s:1080", "socks5://s:1080"},
        {"bare:1;http=b:2", "http://b:2"},
        {"http=b:2;bare:1", "http://b:2"},
        {"http=b:2;http=c:3", "http://c:3"},
        {"bare:1;other:2", "http://bare:1"},
        {"ftp=f:21", "http://ftp=f:21"},
        {"HTTPS=a:1", "http://a:1"},
        {"HtTp=b:2", "http://b:2"},
        {"  https =x:1 ; http= b:2 ", "http://b:2"},
        {"  https= a:1  ", "http://a:1"},
        {"https=;http=b:2", "http://b:2"},
        {"http=;", std::nullopt},
        {"http=;bare:1", "http://bare:1"},
    };
    // The quoted list names the failing case, since the expected value alone does not say which
    // row broke.
    for (const auto& c : cases) EXPECT_EQ(parseProxyList(c.list), c.expected) << "'" << c.list << "'";
}

// Holds one environment variable at a given value, or unset when value is null, until the end of
// its scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // The string getenv points to may not stay valid after setenv, so it is copied into old_
        // before the variable changes.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // If the variable was absent before, it is unset again rather than left empty.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Keeps only the caller's pointer, so the name must outlive the object; string literals do.
    const char* name_;
    std::optional<std::string> old_;
};

// no_proxy and http_proxy stay cleared for the whole test, so only https_proxy decides the https
// URL. Unset, it gives no proxy; set, it comes back verbatim. An empty URL and one holding the raw
// byte 0xff both give no proxy.
TEST(ProxyForUrlTest, FollowsTheEnvironmentThroughTheDesktopLibrary) {
    ScopedEnv noProxy("no_proxy", nullptr);
    ScopedEnv httpProxy("http_proxy", nullptr);
    {
        // Each inner block restores https_proxy on exit, so the second block starts from the real
        // environment.
        ScopedEnv httpsProxy("https_proxy", nullptr);
        EXPECT_EQ(platform::proxyForUrl("https://cdn.quenra.example/config.json"), std::nullopt);
    }
    {
        ScopedEnv httpsProxy("https_proxy", "http://127.0.0.1:3128");
        EXPECT_EQ(platform::proxyForUrl("https://cdn.quenra.example/config.json"), "http://127.0.0.1:3128");
    }
    EXPECT_EQ(platform::proxyForUrl(""), std::nullopt);
    EXPECT_EQ(platform::proxyForUrl(std::string("https://a\xff/")), std::nullopt);
}

}  // namespace
}  // namespace quenra::remote
