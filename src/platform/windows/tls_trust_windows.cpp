// libcurl here is built with Schannel, which verifies every server against the Windows certificate
// stores (the user's and the machine's Root stores) by itself. What is set per transfer is the
// revocation policy: Schannel's default demands an answer from the certificate's revocation server,
// so networks that block those servers, and proxies or antivirus that inspect HTTPS, would fail every
// transfer. A certificate known to be revoked is still refused; only "could not check" is let pass,
// as it is by the system's own HTTP stack (native_http_windows.cpp) and by browsers.
#include "platform/tls_trust.h"

namespace quenra::platform {

CURLcode applySystemTrustStore(CURL* handle) {
    if (!handle) return CURLE_BAD_FUNCTION_ARGUMENT;
    return curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
}

}  // namespace quenra::platform
