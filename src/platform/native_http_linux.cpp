/*
 * Performs the HTTPS GET declared in native_http.h with one libcurl easy handle per call. The URL
 * is checked first, then the handle gets headers, timeouts, the desktop proxy and the system trust
 * store. writeBody fills the caller's body through a Sink, and abortWhenBoundsEnd ends the
 * transfer at the TransferBounds deadline or on a stop request. After curl_easy_perform, the Sink
 * flags and codes are sorted into one error text, in an order where the most specific cause wins.
 */
#include "platform/native_http.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include <curl/curl.h>
#include <fmt/format.h>

#include "platform/system_proxy.h"
#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"
#include "util/text.h"

namespace quenra::platform {
namespace {

constexpr const char* kUserAgent = "QuenraPatcher/1.0";
// Name resolution (5 s) and connect (10 s) together; libcurl has one budget for both.
constexpr long kConnectTimeoutMs = 15000;
// The receive timeout: a transfer that gets no byte for this long is given up.
constexpr long kReceiveTimeoutSeconds = 20;
constexpr long kMaxRedirects = 10;

// Deleters for the unique_ptr owners below, so every early return frees what libcurl handed out.
struct CurlEasyFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct CurlSlistFree {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct CurlUrlFree {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextFree {
    void operator()(char* text) const { curl_free(text); }
};

// Shared by nativeHttpGet and writeBody through CURLOPT_WRITEDATA. The handle lets the callback
// read the status code, and the two flags tell the caller afterwards why the callback stopped the
// transfer.
struct Sink {
    CURL* handle = nullptr;
    std::string* body = nullptr;
    std::size_t limit = 0;
    bool exceeded = false;
    bool refusedStatus = false;
};

// libcurl's progress callback: a non-zero answer aborts the transfer.
int abortWhenBoundsEnd(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Returning 1 makes curl_easy_perform end with CURLE_ABORTED_BY_CALLBACK, which nativeHttpGet
    // reports as a cancel or a missed deadline.
    const auto* bounds = static_cast<const TransferBounds*>(data);
    return bounds->stopped() || bounds->expired() ? 1 : 0;
}

// Refuses the body of a non-2xx answer (only its code matters) and anything past the limit.
size_t writeBody(char* data, size_t size, size_t count, void* userData) {
    auto* sink = static_cast<Sink*>(userData);
    // Any count other than size * count makes libcurl stop with a write error. The division check
    // turns a product that would overflow size_t into such a stop.
    if (!sink || !data || (size != 0 && count > SIZE_MAX / size)) return 0;
    long status = 0;
    curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
    // refusedStatus lets the caller report the HTTP code rather than the write error that follows.
    if (status < 200 || status > 299) {
        sink->refusedStatus = true;
        return 0;
    }
    const std::size_t bytes = size * count;
    // Written as a subtraction so nothing overflows, and the body never grows past limit. With
    // limit 100 and 90 bytes held, a 20-byte chunk exceeds the 10 bytes left.
    if (bytes > sink->limit - sink->body->size()) {
        sink->exceeded = true;
        return 0;
    }
    sink->body->append(data, bytes);
    return bytes;
}

// Scheme https and a non-empty host, judged by libcurl's own URL parser.
bool isHttpsUrl(const std::string& url) {
    std::unique_ptr<CURLU, CurlUrlFree> parsed(curl_url());
    // A URL libcurl cannot parse, or one without a scheme or host, is rejected before any transfer
    // handle exists.
    if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* rawScheme = nullptr;
    char* rawHost = nullptr;
    const bool hasScheme = curl_url_get(parsed.get(), CURLUPART_SCHEME, &rawScheme, 0) == CURLUE_OK;
    std::unique_ptr<char, CurlTextFree> scheme(rawScheme);
    const bool hasHost = curl_url_get(parsed.get(), CURLUPART_HOST, &rawHost, 0) == CURLUE_OK;
    std::unique_ptr<char, CurlTextFree> host(rawHost);
    return hasScheme && hasHost && util::equalsIgnoreAsciiCase(scheme.get(), "https") && host && *host.get();
}

// Prefers the error buffer's text and uses the generic text for the code when the buffer is empty.
std::string failure(std::string_view what, CURLcode code, const char* detail) {
    return fmt::format("{} failed with error {}: {}", what, static_cast<int>(code),
                       detail && *detail ? detail : curl_easy_strerror(code));
}

}  // namespace

bool nativeHttpGet(std::string_view url, std::size_t maxBytes, std::string& body, std::string& error,
                   const TransferBounds& bounds) {
    body.clear();
    // Invalid UTF-8, or an embedded NUL that would cut c_str() short, leaves target empty, so the
    // request is refused like an empty URL.
    const std::string target = util::isValidUtf8(url) && url.find('\0') == std::string_view::npos
                                   ? std::string(url)
                                   : std::string();
    if (target.empty() || maxBytes == 0) {
        error = "invalid system HTTP request";
        return false;
    }
    if (!isHttpsUrl(target)) {
        error = "system HTTP rejected the HTTPS URL";
        return false;
    }

    std::unique_ptr<CURL, CurlEasyFree> handle(newTransferHandle());
    if (!handle) {
        error = failure("system HTTP session", CURLE_FAILED_INIT, nullptr);
        return false;
    }
    std::unique_ptr<curl_slist, CurlSlistFree> headers;
    // curl_slist_append answers the list head, which is the same pointer once the list exists.
    // release() comes first because reset() with that pointer would free the list still in use. On
    // failure the old list stays owned and is freed.
    for (const char* header : {"Accept-Encoding: identity", "Cache-Control: no-cache"}) {
        curl_slist* extended = curl_slist_append(headers.get(), header);
        if (!extended) {
            error = failure("system HTTP session", CURLE_OUT_OF_MEMORY, nullptr);
            return false;
        }
        headers.release();
        headers.reset(extended);
    }

    Sink sink{handle.get(), &body, maxBytes};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    const std::optional<std::string> proxy = proxyForUrl(target);
    CURL* h = handle.get();
    CURLcode setup = CURLE_OK;
    // Keeps only the first setup failure; later options are still applied but cannot hide it.
    const auto set = [&setup](CURLcode result) {
        if (setup == CURLE_OK) setup = result;
    };
    set(curl_easy_setopt(h, CURLOPT_URL, target.c_str()));
    set(curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, writeBody));
    set(curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink));
    set(curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer));
    set(curl_easy_setopt(h, CURLOPT_USERAGENT, kUserAgent));
    set(curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()));
    set(curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    set(curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L));
    set(curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L));
    set(curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L));
    set(curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L));
    set(curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L));
    set(curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, kReceiveTimeoutSeconds));
    if (bounds.hasDeadline()) {
        // A deadline already past would otherwise still give a 1 ms timeout, so the request is not
        // started.
        if (bounds.expired()) {
            error = "system HTTP request not started: its deadline has passed";
            return false;
        }
        // At least 1 ms: 0 would mean no timeout at all.
        set(curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                             std::max(1L, static_cast<long>(bounds.remaining(std::chrono::hours(24)).count()))));
    }
    set(curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, abortWhenBoundsEnd));
    set(curl_easy_setopt(h, CURLOPT_XFERINFODATA, &bounds));
    set(curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L));
    if (proxy) set(curl_easy_setopt(h, CURLOPT_PROXY, proxy->c_str()));
    set(applySystemTrustStore(h));
    if (setup != CURLE_OK) {
        error = failure("system HTTP session", setup, nullptr);
        return false;
    }

    const CURLcode result = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);

    // Checked before the result code, since a stop at the size limit shows up as a libcurl write
    // error.
    if (sink.exceeded) {
        body.clear();
        error = "system HTTP response exceeds the allowed size";
        return false;
    }
    // A timeout with the deadline still ahead came from the connect or low-speed limits, so it
    // falls through to the checks below.
    if (result == CURLE_ABORTED_BY_CALLBACK || (result == CURLE_OPERATION_TIMEDOUT && bounds.expired())) {
        body.clear();
        error = bounds.stopped() ? "system HTTP request cancelled" : "system HTTP request exceeded its deadline";
        return false;
    }
    // Status 0 means no HTTP answer arrived, so libcurl's own error is reported.
    if (result != CURLE_OK && status == 0) {
        body.clear();
        error = failure("system HTTP HTTPS request", result, errorBuffer);
        return false;
    }
    if (sink.refusedStatus || status < 200 || status > 299) {
        body.clear();
        error = fmt::format("system HTTP returned HTTP {}", status);
        return false;
    }
    // A 2xx status with a failed transfer means the body broke off part way.
    if (result != CURLE_OK) {
        body.clear();
        error = failure("system HTTP read", result, errorBuffer);
        return false;
    }
    // The body must hold at least 1 byte, so an empty 2xx answer counts as a failure.
    if (body.empty()) {
        error = "system HTTP returned an empty response";
        return false;
    }
    return true;
}

}  // namespace quenra::platform
