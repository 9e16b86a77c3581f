#pragma once

// A plain HTTPS download for the self-update tests, in the shape of the updater's FetchFunction:
// verified TLS through the system trust store (the test CA via SSL_CERT_FILE), https only, aborted
// by a stop request, and no file left behind on failure. Header-only so that the stand-in patcher
// program (tests/programs) can use it too.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stop_token>
#include <string>
#include <system_error>

#include <curl/curl.h>

#include "platform/tls_trust.h"

namespace quenra::test {

inline bool httpsDownload(const std::string& url, const std::filesystem::path& destination, std::stop_token stop,
                          std::int64_t budgetMs) {
    std::FILE* file = std::fopen(destination.c_str(), "wb");
    if (!file) {
        return false;
    }
    CURL* handle = curl_easy_init();
    bool ok = handle != nullptr;
    if (ok) {
        auto abortOnStop = +[](void* token, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
            return static_cast<std::stop_token*>(token)->stop_requested() ? 1 : 0;
        };
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(handle, CURLOPT_WRITEDATA, file);
        curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(handle, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(budgetMs));
        curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, abortOnStop);
        curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &stop);
        ok = quenra::platform::applySystemTrustStore(handle) == CURLE_OK && curl_easy_perform(handle) == CURLE_OK;
        curl_easy_cleanup(handle);
    }
    ok = std::fclose(file) == 0 && ok;
    std::error_code error;
    if (!ok || std::filesystem::file_size(destination, error) == 0 || error) {
        std::filesystem::remove(destination, error);
        return false;
    }
    return true;
}

}  // namespace quenra::test
