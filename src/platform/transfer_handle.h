#pragma once

#include <curl/curl.h>

// Where every libcurl easy handle of the program comes from, so that none can miss the trust store
// and, on Windows, the best-effort revocation policy (platform/tls_trust.h).
namespace quenra::platform {

// A new easy handle that already carries applySystemTrustStore's settings; nothing when libcurl
// cannot make one or refuses a setting (a transfer without them is never started). The caller
// owns it (curl_easy_cleanup).
CURL* newTransferHandle();

}  // namespace quenra::platform
