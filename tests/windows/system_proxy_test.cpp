/*
 * Tests how the Windows proxy lookup reads proxy lists and answers for URLs. The case table checks
 * remote::parseProxyList alone, and the plain tests call proxyForUrl with whatever settings the
 * machine has. The settings tests run only under Wine. There, InternetSettingsOverride overwrites
 * the user's DefaultConnectionSettings registry value for one scope, and the test checks that
 * proxyForUrl follows a fixed proxy list, a PAC script served by the HTTPS fixture, or no proxy at
 * all.
 */
#include "platform/system_proxy.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "https_fixture.h"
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

// The user's Internet settings as the Internet Options dialog stores them, replaced for one test
// and put back afterwards.
class InternetSettingsOverride {
public:
    static constexpr std::uint32_t kFixedProxy = 2;
    static constexpr std::uint32_t kScript = 4;

    // If the key cannot be opened, key_ stays null, so applied() is false and the destructor
    // touches nothing.
    InternetSettingsOverride(std::uint32_t flags, const std::string& proxyList, const std::string& scriptUrl) {
        if (RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key_, nullptr) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        DWORD type = 0;
        DWORD size = 0;
        // The first query passes no buffer and only learns the size. The second reads the bytes.
        // If that read fails, previous_ is dropped, and the destructor then deletes the value
        // instead of writing back a partial copy.
        if (RegQueryValueExW(key_, kValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
            previous_.emplace(size);
            if (RegQueryValueExW(key_, kValue, nullptr, &type, previous_->data(), &size) != ERROR_SUCCESS) {
                previous_.reset();
            }
        }
        std::vector<BYTE> settings;
        // Each number is written as 4 bytes, least significant first. For example, 0x46 becomes 46
        // 00 00 00.
        const auto putNumber = [&](std::uint32_t value) {
            for (int i = 0; i < 4; ++i) settings.push_back(static_cast<BYTE>(value >> (8 * i)));
        };
        // Text is written as a 4-byte length followed by its bytes, with no terminator. For
        // example, "ab" becomes 02 00 00 00 'a' 'b'.
        const auto putText = [&](const std::string& text) {
            putNumber(static_cast<std::uint32_t>(text.size()));
            settings.insert(settings.end(), text.begin(), text.end());
        };
        putNumber(0x46);  // layout version
        putNumber(0);     // change counter
        putNumber(flags);
        putText(proxyList);
        putText("");  // bypass list
        putText(scriptUrl);
        applied_ = RegSetValueExW(key_, kValue, 0, REG_BINARY, settings.data(), static_cast<DWORD>(settings.size())) ==
                   ERROR_SUCCESS;
    }

    ~InternetSettingsOverride() {
        if (!key_) return;
        if (previous_) {
            RegSetValueExW(key_, kValue, 0, REG_BINARY, previous_->data(), static_cast<DWORD>(previous_->size()));
        } else {
            RegDeleteValueW(key_, kValue);
        }
        RegCloseKey(key_);
    }

    bool applied() const { return applied_; }

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    HKEY key_ = nullptr;
    std::optional<std::vector<BYTE>> previous_;
    bool applied_ = false;
};

constexpr const char* kNotOnARealDesktop =
    "changes the user's Internet settings; done only in the throw-away Wine prefix of the test run";

TEST(WindowsSystemProxySettings, FixedProxyListOfTheUserSettings) {
    if (!wintest::runningUnderWine()) GTEST_SKIP() << kNotOnARealDesktop;
    const InternetSettingsOverride settings(InternetSettingsOverride::kFixedProxy, "https=a.example:1;http=b.example:2",
                                            "");
    ASSERT_TRUE(settings.applied());
    EXPECT_EQ(proxyForUrl("https://cdn.quenra.example/config.json"), "http://a.example:1");
}

TEST(WindowsSystemProxySettings, ProxyOfTheConfiguredAutoConfigScript) {
    if (!wintest::runningUnderWine()) GTEST_SKIP() << kNotOnARealDesktop;
    const auto base = wintest::fixtureBaseUrl();
    const auto caFile = wintest::fixtureCaFile();
    if (!base || !caFile) GTEST_SKIP() << wintest::kNoFixtureServer;
    wintest::TrustedRootCa trust;
    std::string error;
    ASSERT_TRUE(trust.add(*caFile, error)) << error;
    const InternetSettingsOverride settings(InternetSettingsOverride::kScript, "", *base + "/proxy.pac");
    ASSERT_TRUE(settings.applied());
    EXPECT_EQ(proxyForUrl("https://cdn.quenra.example/config.json"), "http://pac-proxy.example:3128");
}

TEST(WindowsSystemProxySettings, DirectSettingsGiveNoProxy) {
    if (!wintest::runningUnderWine()) GTEST_SKIP() << kNotOnARealDesktop;
    // Flags 1 has neither the kFixedProxy nor the kScript bit set, so no proxy source is
    // configured.
    const InternetSettingsOverride settings(1, "", "");
    ASSERT_TRUE(settings.applied());
    EXPECT_FALSE(proxyForUrl("https://cdn.quenra.example/config.json").has_value());
}

}  // namespace
}  // namespace quenra::platform
