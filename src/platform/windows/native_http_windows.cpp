#include "platform/native_http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "platform/windows/wide_text.h"
#include "platform/windows/winhttp_revocation.h"

namespace quenra::platform::windows {

// WinHTTP checks nothing unless asked, so it is asked, and a TLS failure that is not a known
// revocation is sent once more without the check: that attempt can only let pass what failed for
// want of a revocation answer. (Wine answers every certificate failure with a secure channel error
// and no flags, and cannot tell a missing answer from anything else.)
bool worthRetryingWithoutRevocation(DWORD error, DWORD failureFlags) {
    return (error == ERROR_WINHTTP_SECURE_FAILURE || error == ERROR_WINHTTP_SECURE_CHANNEL_ERROR) &&
           !(failureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED);
}

}  // namespace quenra::platform::windows

// One HTTPS GET through WinHTTP, so the request uses the proxy and certificate settings that the
// user's other Windows programs use.
namespace quenra::platform {
namespace {

constexpr wchar_t kUserAgent[] = L"QuenraPatcher/1.0";
constexpr wchar_t kExtraHeaders[] = L"Accept-Encoding: identity\r\nCache-Control: no-cache\r\n";
constexpr int kResolveTimeoutMs = 5000;
constexpr int kConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 10000;
constexpr int kReceiveTimeoutMs = 20000;

class InternetHandle {
public:
    explicit InternetHandle(HINTERNET handle) : handle_(handle) {}
    ~InternetHandle() {
        if (handle_) WinHttpCloseHandle(handle_);
    }
    InternetHandle(const InternetHandle&) = delete;
    InternetHandle& operator=(const InternetHandle&) = delete;
    HINTERNET get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }

private:
    HINTERNET handle_;
};

// Read right after the failing call, before anything else can overwrite the thread's last error.
std::string windowsCallFailure(const char* call) {
    const DWORD code = GetLastError();
    return fmt::format("{} failed with Windows error {}", call, static_cast<unsigned long>(code));
}

bool fail(std::string& body, std::string& error, std::string text) {
    body.clear();
    error = std::move(text);
    return false;
}

// What Schannel said about a refused server certificate (WINHTTP_CALLBACK_STATUS_FLAG_*), reported
// through the request's status callback while WinHttpSendRequest runs on this thread.
void CALLBACK recordSecureFailure(HINTERNET, DWORD_PTR context, DWORD status, LPVOID information, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || !context || !information || length < sizeof(DWORD)) return;
    *reinterpret_cast<DWORD*>(context) |= *static_cast<const DWORD*>(information);
}

HINTERNET openSession() {
    HINTERNET session =
        WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    if (session) return session;
    // Systems before Windows 8.1 know no automatic-proxy session; take the configured default.
    return WinHttpOpen(kUserAgent, WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS,
                       0);
}

}  // namespace

bool nativeHttpGet(std::string_view url, std::size_t maxBytes, std::string& body, std::string& error,
                   const TransferBounds& bounds) {
    body.clear();
    error.clear();
    try {
        const std::wstring wideUrl = windows::wideFromUtf8(url).value_or(std::wstring());
        if (wideUrl.empty() || maxBytes == 0) return fail(body, error, "invalid WinHTTP request");

        URL_COMPONENTS parts{};
        parts.dwStructSize = sizeof parts;
        parts.dwSchemeLength = static_cast<DWORD>(-1);
        parts.dwHostNameLength = static_cast<DWORD>(-1);
        parts.dwUrlPathLength = static_cast<DWORD>(-1);
        parts.dwExtraInfoLength = static_cast<DWORD>(-1);
        // A NUL inside the text would cut the host or path short in the calls below.
        const bool hasNul = wideUrl.find(L'\0') != std::wstring::npos;
        if (hasNul || !WinHttpCrackUrl(wideUrl.c_str(), static_cast<DWORD>(wideUrl.size()), 0, &parts) ||
            parts.nScheme != INTERNET_SCHEME_HTTPS || parts.lpszHostName == nullptr || parts.dwHostNameLength == 0) {
            return fail(body, error, "WinHTTP rejected the HTTPS URL");
        }
        const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
        std::wstring requestPath;
        if (parts.lpszUrlPath) requestPath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
        if (parts.lpszExtraInfo) requestPath.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
        if (requestPath.empty()) requestPath = L"/";

        InternetHandle session(openSession());
        if (!session) return fail(body, error, windowsCallFailure("WinHttpOpen"));

        // Every wait is cut to what is left before the deadline; a trickling server, which no
        // single wait catches, is caught between reads.
        const auto capped = [&bounds](int timeoutMs) {
            return std::max(1, static_cast<int>(bounds.remaining(std::chrono::milliseconds(timeoutMs)).count()));
        };
        if (bounds.expired() || bounds.stopped()) {
            return fail(body, error, "WinHTTP request not started: it was cancelled or its deadline has passed");
        }
        WinHttpSetTimeouts(session.get(), capped(kResolveTimeoutMs), capped(kConnectTimeoutMs), capped(kSendTimeoutMs),
                           capped(kReceiveTimeoutMs));
        InternetHandle connection(WinHttpConnect(session.get(), host.c_str(), parts.nPort, 0));
        if (!connection) return fail(body, error, windowsCallFailure("WinHttpConnect"));

        std::unique_ptr<InternetHandle> request;
        for (const bool checkRevocation : {true, false}) {
            request = std::make_unique<InternetHandle>(WinHttpOpenRequest(connection.get(), L"GET",
                                                                          requestPath.c_str(), nullptr,
                                                                          WINHTTP_NO_REFERER,
                                                                          WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                                          WINHTTP_FLAG_SECURE));
            if (!*request) return fail(body, error, windowsCallFailure("WinHttpOpenRequest"));
            DWORD redirectPolicy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
            if (!WinHttpSetOption(request->get(), WINHTTP_OPTION_REDIRECT_POLICY, &redirectPolicy,
                                  sizeof redirectPolicy)) {
                // Without this policy a redirect could leave TLS; such a request is not sent.
                return fail(body, error, windowsCallFailure("WinHttpOpenRequest"));
            }
            DWORD failureFlags = 0;
            DWORD_PTR context = reinterpret_cast<DWORD_PTR>(&failureFlags);
            DWORD revocation = WINHTTP_ENABLE_SSL_REVOCATION;
            if (checkRevocation &&
                (!WinHttpSetOption(request->get(), WINHTTP_OPTION_CONTEXT_VALUE, &context, sizeof context) ||
                 WinHttpSetStatusCallback(request->get(), recordSecureFailure, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE,
                                          0) == WINHTTP_INVALID_STATUS_CALLBACK ||
                 !WinHttpSetOption(request->get(), WINHTTP_OPTION_ENABLE_FEATURE, &revocation, sizeof revocation))) {
                return fail(body, error, windowsCallFailure("WinHttpSetOption (certificate revocation)"));
            }
            if (WinHttpSendRequest(request->get(), kExtraHeaders, static_cast<DWORD>(-1), WINHTTP_NO_REQUEST_DATA, 0,
                                   0, 0) &&
                WinHttpReceiveResponse(request->get(), nullptr)) {
                break;
            }
            const DWORD code = GetLastError();
            if (checkRevocation && windows::worthRetryingWithoutRevocation(code, failureFlags)) continue;
            std::string failure =
                fmt::format("WinHTTP HTTPS request failed with Windows error {}", static_cast<unsigned long>(code));
            if (failureFlags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) {
                failure += " (the server's certificate is revoked)";
            }
            return fail(body, error, std::move(failure));
        }

        DWORD status = 0;
        DWORD statusSize = sizeof status;
        if (!WinHttpQueryHeaders(request->get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                 WINHTTP_HEADER_NAME_BY_INDEX, &status, &statusSize, WINHTTP_NO_HEADER_INDEX)) {
            status = 0;
        }
        if (status < 200 || status > 299) {
            return fail(body, error, fmt::format("WinHTTP returned HTTP {}", static_cast<unsigned long>(status)));
        }

        while (true) {
            if (bounds.stopped()) return fail(body, error, "WinHTTP request cancelled");
            if (bounds.expired()) return fail(body, error, "WinHTTP request exceeded its deadline");
            DWORD available = 0;
            if (!WinHttpQueryDataAvailable(request->get(), &available)) {
                return fail(body, error, windowsCallFailure("WinHttpQueryDataAvailable"));
            }
            if (available == 0) {
                if (!body.empty()) return true;
                return fail(body, error, "WinHTTP returned an empty response");
            }
            if (available > maxBytes - body.size()) {
                return fail(body, error, "WinHTTP response exceeds the allowed size");
            }
            const std::size_t start = body.size();
            body.resize(start + available);
            DWORD received = 0;
            if (!WinHttpReadData(request->get(), body.data() + start, available, &received)) {
                return fail(body, error, windowsCallFailure("WinHttpReadData"));
            }
            body.resize(start + received);
        }
    } catch (const std::exception& failure) {
        // Only allocation can throw here; the caller gets one error text like for every failure.
        return fail(body, error, failure.what());
    }
}

}  // namespace quenra::platform
