#pragma once

#include <filesystem>

// Windows-only checks of executable files beside the shared ones in platform/executable_image.h.
namespace quenra::platform::windows {

// The Authenticode state of a file. The numbers are the ones the self-update log and its callers use.
enum class AuthenticodeState { Signed = 0, Unsigned = 1, Invalid = 2 };

// How long a signature check may take: time for the system to fetch a missing intermediate or root
// on a working network, without holding the update for the system's own, much longer, retrieval
// timeouts on a network that swallows those requests.
inline constexpr unsigned long kAuthenticodeTimeoutMs = 15000;
// WinVerifyTrust's answer as verifyAuthenticode reports it when the check outlasted that time
// (HRESULT_FROM_WIN32(ERROR_TIMEOUT)).
inline constexpr long kAuthenticodeTimedOut = static_cast<long>(0x800705B4UL);

// Asks WinVerifyTrust (generic verify policy, no user interface, no revocation checks) whether
// `path` carries a signature that Windows trusts. The system may fetch what its chain lacks (an
// intermediate certificate, a root it has not seen yet) from the network, for at most
// kAuthenticodeTimeoutMs (then the answer is Invalid with kAuthenticodeTimedOut, a check that could
// not be made): a check from the cache alone would call a sound signature Invalid on a machine that
// has not met its root. A file without a signature, or one of a form that carries none, is Unsigned;
// every other failure (a bad digest, an untrusted or expired chain, an explicit distrust, a chain
// that could not be completed, a path that cannot be given to Windows) is Invalid. `result`, when
// given, receives WinVerifyTrust's answer (0 for success). Never throws; may block while the system
// checks the signature.
AuthenticodeState verifyAuthenticode(const std::filesystem::path& path, long* result = nullptr);

// Whether an Invalid answer of WinVerifyTrust means the signature could not be checked (revocation
// or chain servers out of reach, a chain the system could not complete, a check that timed out) rather than that it is
// untrusted or broken. Both refuse the file; the log tells the player's support which it was.
bool authenticodeCouldNotCheck(long result);

}  // namespace quenra::platform::windows
