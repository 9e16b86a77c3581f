#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

// The system's side of the patcher's self-update: the names of its files, the check of an
// executable's signature and the replacement helper that swaps the executable after the patcher
// has exited. Callable from any thread; nothing here throws.
namespace quenra::platform {

struct SelfUpdateNames {
    // The CDN object that holds the current patcher for this system.
    std::string_view cdnObject;
    // Ends the staged executable's name (".QuenraPatcher.update.{pid}" + this).
    std::string_view executableSuffix;
    // Ends the helper script's name (".QuenraPatcher.update.{pid}" + this).
    std::string_view helperSuffix;
    // The signature scheme, as the self-update log names it.
    std::string_view signatureScheme;
};

const SelfUpdateNames& selfUpdateNames();

// Same numbering as the self-update log and its callers use.
enum class ExecutableSignature { Signed = 0, Unsigned = 1, Invalid = 2 };

// The signature state of an executable file of at most `maximumBytes` bytes. Where the system
// checks signatures itself, `publicKeyHex` is not used. `notChecked`, when given, tells of an
// Invalid answer whether the signature could not be checked at all (the system's chain or
// revocation servers out of reach) rather than found untrusted.
ExecutableSignature executableSignature(const std::filesystem::path& path, std::string_view publicKeyHex,
                                        std::uint64_t maximumBytes, bool* notChecked = nullptr);

// Writes the replacement helper script to `script`, replacing any file there; a failure is logged
// at ERROR and leaves no partial file.
bool writeUpdateHelper(const std::filesystem::path& script);

// How the helper runs where the system has no fixed interpreter and pause: the shell that runs the
// script and the seconds it waits between tries. Not used where they are fixed.
struct UpdateHelperRuntime {
    std::filesystem::path shell;
    std::string_view pauseSeconds;
};

// Starts the helper detached with the downloaded executable (`source`) and the running one
// (`target`); does not wait for it. A failure is logged at ERROR.
bool launchUpdateHelper(const UpdateHelperRuntime& runtime, const std::filesystem::path& script,
                        const std::filesystem::path& source, const std::filesystem::path& target);

}  // namespace quenra::platform
