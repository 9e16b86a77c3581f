/*
 * Finds the proxy that the current user's Internet settings give for a URL. proxyForUrl reads
 * those settings, and a fixed proxy list wins. Otherwise, when auto-detection or a PAC script is
 * configured, discoveredProxy asks WinHTTP in a short-lived session with a time limit. Each text
 * WinHTTP hands back is wrapped in GlobalText so it is freed on every return, and any list found
 * is reduced by remote::parseProxyList.
 */
#include "platform/system_proxy.h"

#include <windows.h>
#include <winhttp.h>

#include <string>

#include "platform/windows/wide_text.h"
#include "remote/proxy_list.h"

// The proxy of the user's Internet settings: a fixed list, or the answer of automatic detection
// (WPAD) or of the configured PAC script, both evaluated by WinHTTP. Bypass lists are not applied:
// the CDN is never on the local network.
namespace quenra::platform {
namespace {

constexpr wchar_t kUserAgent[] = L"QuenraPatcher/1.0";
// Applied to the resolve, connect, send and receive phases, so a slow WPAD lookup or PAC download
// holds the caller for a bounded time.
constexpr int kDiscoveryTimeoutMs = 5000;

// Owns a text that WinHTTP allocated with GlobalAlloc.
class GlobalText {
public:
    explicit GlobalText(LPWSTR text) : text_(text) {}
    ~GlobalText() {
        if (text_) GlobalFree(text_);
    }
    GlobalText(const GlobalText&) = delete;
    GlobalText& operator=(const GlobalText&) = delete;
    // An empty text counts as none, the same as null.
    bool hasText() const { return text_ != nullptr && text_[0] != L'\0'; }
    const wchar_t* get() const { return text_; }

private:
    LPWSTR text_;
};

class SessionHandle {
public:
    explicit SessionHandle(HINTERNET handle) : handle_(handle) {}
    ~SessionHandle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    SessionHandle(const SessionHandle&) = delete;
    SessionHandle& operator=(const SessionHandle&) = delete;
    HINTERNET get() const { return handle_; }

private:
    HINTERNET handle_;
};

// An empty list, one that fails to convert, or whatever parseProxyList refuses all answer no
// proxy.
std::optional<std::string> proxyFromWindowsList(const GlobalText& list) {
    if (!list.hasText()) return std::nullopt;
    const auto text = windows::utf8FromWide(list.get());
    if (!text) return std::nullopt;
    return remote::parseProxyList(*text);
}

std::optional<std::string> discoveredProxy(const std::wstring& url, bool autoDetect, const GlobalText& scriptUrl) {
    // The discovery session itself goes direct, so fetching the PAC script does not depend on a
    // proxy.
    SessionHandle session(
        WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
    if (!session.get()) return std::nullopt;
    WinHttpSetTimeouts(session.get(), kDiscoveryTimeoutMs, kDiscoveryTimeoutMs, kDiscoveryTimeoutMs,
                       kDiscoveryTimeoutMs);

    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoDetect) {
        options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (scriptUrl.hasText()) {
        options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
        options.lpszAutoConfigUrl = scriptUrl.get();
    }
    // Lets WinHTTP answer with the user's own logon when the PAC server asks for credentials.
    options.fAutoLogonIfChallenged = TRUE;

    WINHTTP_PROXY_INFO answer{};
    const BOOL found = WinHttpGetProxyForUrl(session.get(), url.c_str(), &options, &answer);
    // Both texts are wrapped before the result is checked, so they are freed on every path,
    // including the unused bypass list.
    const GlobalText proxy(answer.lpszProxy);
    const GlobalText bypass(answer.lpszProxyBypass);
    // Failed discovery and a direct answer both mean no proxy.
    if (!found || answer.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return std::nullopt;
    return proxyFromWindowsList(proxy);
}

}  // namespace

std::optional<std::string> proxyForUrl(std::string_view url) {
    try {
        // Text that does not convert becomes empty and is refused along with an empty URL.
        const std::wstring wideUrl = windows::wideFromUtf8(url).value_or(std::wstring());
        if (wideUrl.empty() || wideUrl.find(L'\0') != std::wstring::npos) return std::nullopt;

        WINHTTP_CURRENT_USER_IE_PROXY_CONFIG settings{};
        const BOOL haveSettings = WinHttpGetIEProxyConfigForCurrentUser(&settings);
        // Wrapped before haveSettings is checked, so whatever the call filled in is freed even
        // when it reports failure.
        const GlobalText scriptUrl(settings.lpszAutoConfigUrl);
        const GlobalText proxyList(settings.lpszProxy);
        const GlobalText bypassList(settings.lpszProxyBypass);
        if (!haveSettings) return std::nullopt;

        // A manually entered list takes priority over detection and the PAC script.
        if (auto fixed = proxyFromWindowsList(proxyList)) return fixed;
        if (settings.fAutoDetect || scriptUrl.hasText()) {
            return discoveredProxy(wideUrl, settings.fAutoDetect != FALSE, scriptUrl);
        }
        return std::nullopt;
    } catch (...) {
        // Only allocation can throw here; the caller then lets libcurl choose.
        return std::nullopt;
    }
}

}  // namespace quenra::platform
