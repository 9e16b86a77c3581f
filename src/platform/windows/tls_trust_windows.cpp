// libcurl here is built with Schannel, which verifies every server against the Windows certificate
// stores (the user's and the machine's Root stores) by itself: nothing to add per transfer.
#include "platform/tls_trust.h"

namespace quenra::platform {

CURLcode applySystemTrustStore(CURL*) { return CURLE_OK; }

}  // namespace quenra::platform
