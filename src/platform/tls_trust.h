#pragma once

#include <curl/curl.h>

// The system trust store for libcurl transfers. Every HTTPS transfer of the program calls this on
// its easy handle before performing, so the whole program trusts the same certificates.
namespace quenra::platform {

// Follows the OpenSSL convention: SSL_CERT_FILE, when set and non-empty, becomes CURLOPT_CAINFO and
// SSL_CERT_DIR, when set and non-empty, becomes CURLOPT_CAPATH; otherwise libcurl's built-in
// defaults stay. Never weakens verification. Answers CURLE_OK or the first code libcurl refused.
// Reads the environment on every call; callable from any thread.
CURLcode applySystemTrustStore(CURL* handle);

}  // namespace quenra::platform
