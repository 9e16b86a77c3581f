/*
 * Makes easy handles with the trust store applied, freeing any handle that refuses a setting, so
 * callers get null instead.
 */
#include "platform/transfer_handle.h"

#include "platform/tls_trust.h"

namespace quenra::platform {

CURL* newTransferHandle() {
    CURL* handle = curl_easy_init();
    if (handle && applySystemTrustStore(handle) != CURLE_OK) {
        curl_easy_cleanup(handle);
        return nullptr;
    }
    return handle;
}

}  // namespace quenra::platform
