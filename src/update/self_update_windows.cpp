// Self-update on Windows: Authenticode through WinVerifyTrust, or the Ed25519 trailer for a build
// without it, and the command script run by cmd.exe. Like the Linux side (self_update_linux.cpp), it
// lives with the update code it uses, so the platform layer never reaches up into it.
#include <exception>
#include <string>

#include "diag/log.h"
#include "platform/self_update.h"
#include "platform/windows/authenticode.h"
#include "platform/windows/replacement_helper.h"
#include "update/signature_trailer.h"

namespace quenra::platform {

const SelfUpdateNames& selfUpdateNames() {
    static const SelfUpdateNames names{"QuenraPatcher.exe", ".exe", ".cmd", "Authenticode or Ed25519"};
    return names;
}

// A file that carries Authenticode is judged by it alone. One without it may carry the trailer that
// `quenra-cdn sign` appends (the loader ignores bytes after the PE image), checked against the
// build's update key as on Linux: no trailer stays Unsigned, a trailer that fails is Invalid.
ExecutableSignature executableSignature(const std::filesystem::path& path, std::string_view publicKeyHex,
                                        std::uint64_t maximumBytes, bool* notChecked) {
    long result = 0;
    const windows::AuthenticodeState authenticode = windows::verifyAuthenticode(path, &result);
    if (notChecked) {
        *notChecked = authenticode == windows::AuthenticodeState::Invalid && windows::authenticodeCouldNotCheck(result);
    }
    if (authenticode == windows::AuthenticodeState::Invalid) {
        diag::logError("Authenticode: {} (WinVerifyTrust 0x{:08X})",
                       windows::authenticodeCouldNotCheck(result)
                           ? "the signature could not be checked; its certificate chain could not be completed "
                             "or its revocation servers were out of reach"
                           : "the signature is not trusted or the file does not match it",
                       static_cast<unsigned long>(result));
    }
    if (authenticode != windows::AuthenticodeState::Unsigned) return static_cast<ExecutableSignature>(authenticode);
    return static_cast<ExecutableSignature>(update::signatureStateOfFile(path, publicKeyHex, maximumBytes));
}

bool writeUpdateHelper(const std::filesystem::path& script) {
    std::string error;
    if (windows::writeReplacementHelper(script, error)) return true;
    diag::logError("Unable to write update helper: {}", error);
    return false;
}

bool launchUpdateHelper(const UpdateHelperRuntime&, const std::filesystem::path& script,
                        const std::filesystem::path& source, const std::filesystem::path& target) {
    try {
        std::string error;
        if (windows::launchReplacementHelper(script, source, target, error)) return true;
        diag::logError("{}", error);
    } catch (const std::exception& exception) {
        diag::logError("Unable to launch update helper: {}", exception.what());
    }
    return false;
}

}  // namespace quenra::platform
