// Self-update on Linux: an Ed25519 signature trailer in place of Authenticode and a POSIX sh script
// in place of the command script (see update/signature_trailer.h and update/replacement_helper.h).
// The Linux side of platform/self_update.h lives with the update code it is made of, so the platform
// layer never reaches up into it; the Windows side is self_update_windows.cpp beside it.
#include "platform/self_update.h"
#include "update/replacement_helper.h"
#include "update/signature_trailer.h"

namespace quenra::platform {

const SelfUpdateNames& selfUpdateNames() {
    static const SelfUpdateNames names{"QuenraPatcher.linux-x86_64", "", ".sh", "Ed25519"};
    return names;
}

ExecutableSignature executableSignature(const std::filesystem::path& path, std::string_view publicKeyHex,
                                        std::uint64_t maximumBytes, bool* notChecked) {
    // The trailer is checked here, from the file alone: it is always checked.
    if (notChecked) *notChecked = false;
    return static_cast<ExecutableSignature>(update::signatureStateOfFile(path, publicKeyHex, maximumBytes));
}

bool writeUpdateHelper(const std::filesystem::path& script) { return update::writeReplacementHelperScript(script); }

bool launchUpdateHelper(const UpdateHelperRuntime& runtime, const std::filesystem::path& script,
                        const std::filesystem::path& source, const std::filesystem::path& target) {
    return update::launchReplacementHelperScript(runtime.shell, script, source, target, runtime.pauseSeconds);
}

}  // namespace quenra::platform
