#pragma once

#include <filesystem>

// Windows-only checks of executable files beside the shared ones in platform/executable_image.h.
namespace quenra::platform::windows {

// The Authenticode state of a file. The numbers are the ones the self-update log and its callers use.
enum class AuthenticodeState { Signed = 0, Unsigned = 1, Invalid = 2 };

// Asks WinVerifyTrust (generic verify policy, no user interface, no revocation checks, cached URL
// retrieval only) whether `path` carries a signature that Windows trusts. A file without a
// signature, or one of a form that carries none, is Unsigned; every other failure (a bad digest, an
// untrusted or expired chain, an explicit distrust, a path that cannot be given to Windows) is
// Invalid. Never throws; may block while the system checks the signature.
AuthenticodeState verifyAuthenticode(const std::filesystem::path& path);

}  // namespace quenra::platform::windows
