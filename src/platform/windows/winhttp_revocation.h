#pragma once

#include <windows.h>

// The revocation policy of the WinHTTP requests, the same as every libcurl transfer's
// (tls_trust_windows.cpp): a certificate known to be revoked is refused, a revocation server that
// cannot be reached is not.
namespace quenra::platform::windows {

// Whether a request that failed with `error`, while asked to check revocation, is sent once more
// without that check: for a TLS failure that is not a known revocation (`failureFlags` as the
// secure-failure callback reported them). The second attempt verifies everything else again.
bool worthRetryingWithoutRevocation(DWORD error, DWORD failureFlags);

}  // namespace quenra::platform::windows
