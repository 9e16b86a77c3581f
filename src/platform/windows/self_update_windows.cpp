// Self-update on Windows: Authenticode through WinVerifyTrust and the command script run by cmd.exe.
#include <exception>
#include <string>

#include "diag/log.h"
#include "platform/self_update.h"
#include "platform/windows/authenticode.h"
#include "platform/windows/replacement_helper.h"

namespace quenra::platform {

const SelfUpdateNames& selfUpdateNames() {
    // Built once and returned by reference, so the reference stays valid for the life of the
    // process.
    static const SelfUpdateNames names{"QuenraPatcher.exe", ".exe", ".cmd", "Authenticode"};
    return names;
}

ExecutableSignature executableSignature(const std::filesystem::path& path, std::string_view, std::uint64_t) {
    // Only the file is checked here; the unnamed text and number are ignored. The Authenticode
    // verdict is converted to ExecutableSignature by value.
    return static_cast<ExecutableSignature>(windows::verifyAuthenticode(path));
}

bool writeUpdateHelper(const std::filesystem::path& script) {
    std::string error;
    // A failure becomes a log entry with the helper's error text; the caller sees only false.
    if (windows::writeReplacementHelper(script, error)) return true;
    diag::logError("Unable to write update helper: {}", error);
    return false;
}

bool launchUpdateHelper(const UpdateHelperRuntime&, const std::filesystem::path& script,
                        const std::filesystem::path& source, const std::filesystem::path& target) {
    // The runtime argument is unused on Windows. Errors from the launch and any exception that
    // escapes it both end in a log entry and false.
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
