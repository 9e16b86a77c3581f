/*
 * Points a libcurl handle at the CA file and directory named by SSL_CERT_FILE and SSL_CERT_DIR.
 */
#include "platform/tls_trust.h"

#include <cstdlib>

namespace quenra::platform {

CURLcode applySystemTrustStore(CURL* handle) {
    if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
    // Empty values count as unset. The file is applied before the directory, so a refused file
    // leaves CAPATH unset.
    if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) {
        if (const CURLcode result = curl_easy_setopt(handle, CURLOPT_CAINFO, file); result != CURLE_OK) {
            return result;
        }
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) {
        if (const CURLcode result = curl_easy_setopt(handle, CURLOPT_CAPATH, dir); result != CURLE_OK) {
            return result;
        }
    }
    return CURLE_OK;
}

}  // namespace quenra::platform
