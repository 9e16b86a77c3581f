/*
 * Stages a newer patcher next to the running executable, proves it acceptable and starts a helper
 * that replaces the running executable with it. checkAndApply compares versions and then calls
 * downloadAndVerify. That fetches the file through the settings' callbacks and runs
 * verifyDownload, which checks format, embedded version, the optional release pin, both signatures
 * and the permission bits. checkAndApply then writes and launches the helper script. The staged
 * paths are fixed at construction from the process ID. signatureRefusal_ records why the last
 * attempt refused a signature. Every failing path, including an exception, deletes the staged
 * files.
 */
#include "update/patcher_updater.h"

#include <fmt/format.h>

#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include "diag/log.h"
#include "platform/crypto.h"
#include "platform/executable_image.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/self_update.h"

namespace quenra::update {
namespace {

namespace fs = platform::fsx;

// Errors are discarded, and an empty path is skipped.
void removeQuietly(const fs::path& path) {
    if (!path.empty()) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

// The downloaded file is written with the default mode; the helper has to be able to run it, so it
// takes the running executable's permission bits (owner, group, others), or rwxr-xr-x.
bool makeRunnableLike(const fs::path& download, const fs::path& running, std::string* error) {
    std::error_code code;
    // The default is rwxr-xr-x (0755), kept when the running file cannot be inspected.
    fs::perms mode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                     fs::perms::others_exec;
    if (!running.empty()) {
        const fs::file_status status = fs::status(running, code);
        if (!code && fs::is_regular_file(status)) {
            // Special bits are masked off, and owner read and execute are forced on. Example:
            // running 0640 yields 0740.
            mode = (status.permissions() & fs::perms::all) | fs::perms::owner_read | fs::perms::owner_exec;
        }
    }
    fs::permissions(download, mode, fs::perm_options::replace, code);
    if (code) {
        *error = code.message();
        return false;
    }
    return true;
}

// Lower-case hexadecimal SHA-256 and size of a whole file; nothing when it cannot be read.
std::optional<std::pair<std::uint64_t, std::string>> sizeAndSha256Of(const fs::path& path) {
    // The custom deleter closes the file on every return path.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(platform::openFile(path, "rb"), &std::fclose);
    if (!file) return std::nullopt;
    platform::Sha256Stream stream;
    std::array<unsigned char, 65536> buffer{};
    std::uint64_t size = 0;
    std::size_t read = 0;
    while ((read = std::fread(buffer.data(), 1, buffer.size(), file.get())) > 0) {
        stream.update(buffer.data(), read);
        size += read;
    }
    const std::optional<platform::Sha256Digest> digest = stream.finish();
    // A read error anywhere in the file yields nothing rather than a hash of partial data.
    if (std::ferror(file.get()) || !digest) return std::nullopt;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex;
    for (const unsigned char byte : *digest) {
        // High nibble first, so a byte of 171 becomes "ab".
        hex += kHex[byte >> 4];
        hex += kHex[byte & 15];
    }
    return std::pair{size, std::move(hex)};
}

}  // namespace

bool fileVersionMatches(const fs::path& path, std::string_view versionText) {
    const std::optional<PatcherVersion> expected = parsePatcherVersion(versionText);
    // Unparsable version text fails before the file is opened.
    if (!expected) {
        return false;
    }
    const std::optional<platform::FileVersion> embedded = platform::readEmbeddedFileVersion(path);
    return embedded && *embedded == expected->components;
}

SignatureState verifyAuthenticode(const fs::path& path, std::string_view publicKeyHex, std::uint64_t maximumBytes,
                                  bool* notChecked) {
    // The cast relies on the platform result using the same values as SignatureState.
    return static_cast<SignatureState>(platform::executableSignature(path, publicKeyHex, maximumBytes, notChecked));
}

PatcherUpdater::PatcherUpdater(PatcherUpdaterSettings settings) : settings_(std::move(settings)) {
    // Falls back to fallbackDirectory only when the running executable's path is unknown.
    const fs::path directory =
        settings_.executablePath.empty() ? settings_.fallbackDirectory : settings_.executablePath.parent_path();
    const platform::SelfUpdateNames& names = platform::selfUpdateNames();
    // Example: process 4242 yields ".QuenraPatcher.update.4242" plus the platform suffixes. The ID
    // makes the names differ between processes.
    const std::string stem = fmt::format(".QuenraPatcher.update.{}", settings_.processId);
    updateExecutablePath_ = directory / (stem + std::string(names.executableSuffix));
    helperScriptPath_ = directory / (stem + std::string(names.helperSuffix));
}

UpdateOutcome PatcherUpdater::checkAndApply(std::string_view currentVersion, std::string_view remoteVersion,
                                            std::stop_token stop) {
    try {
        // A malformed current or remote version also lands here, since isNewerPatcherVersion then
        // returns false.
        if (!isNewerPatcherVersion(currentVersion, remoteVersion)) {
            if (!parsePatcherVersion(remoteVersion)) {
                diag::logWarn("Ignoring malformed remote patcher version '{}'", remoteVersion);
            }
            return UpdateOutcome::NoUpdate;
        }
        diag::logInfo("Patcher update requested: {} -> {}", currentVersion, remoteVersion);
        // A stop request counts as failure, not NoUpdate.
        if (stop.stop_requested()) {
            return UpdateOutcome::UpdateFailed;
        }
        if (!downloadAndVerify(remoteVersion, stop)) {
            if (stop.stop_requested()) {
                diag::logInfo("Patcher update cancelled");
            } else {
                diag::logError("Patcher update download or validation failed");
            }
            return UpdateOutcome::UpdateFailed;
        }
        bool written = false;
        // A stop after verification skips the helper and falls through to cleanup.
        if (!stop.stop_requested()) {
            written = writeReplacementHelper();
            if (!written) {
                diag::logError("Patcher replacement helper could not be written");
            }
        }
        if (written && !stop.stop_requested()) {
            if (launchReplacementHelper()) {
                diag::logInfo("Patcher replacement helper started");
                // Returns without cleanup, because the helper still needs the staged executable
                // and script.
                return UpdateOutcome::HelperStarted;
            }
            diag::logError("Patcher replacement helper could not be started");
        }
    } catch (const std::exception& exception) {
        // Exceptions are logged and fall through to cleanup, so none leaves checkAndApply.
        diag::logError("Patcher update download or validation failed: {}", exception.what());
    } catch (...) {
        diag::logError("Patcher update download or validation failed");
    }
    // Reached by every failed path after the version check.
    removeQuietly(helperScriptPath_);
    removeDownload();
    return UpdateOutcome::UpdateFailed;
}

bool PatcherUpdater::downloadAndVerify(std::string_view remoteVersion, std::stop_token stop) {
    // Clears any file left by an earlier attempt and resets the refusal reason before this
    // attempt.
    removeDownload();
    signatureRefusal_ = SignatureRefusal::None;
    bool verified = false;
    try {
        // A missing callback or an empty URL makes the attempt fail without fetching.
        const std::string url =
            settings_.cdnUrlFor ? settings_.cdnUrlFor(platform::selfUpdateNames().cdnObject) : std::string();
        // A fetch that fails must leave nothing behind; the removal below makes sure of it.
        verified = !url.empty() && settings_.fetch &&
                   settings_.fetch(url, updateExecutablePath_, stop, kPatcherDownloadBudgetMs) &&
                   verifyDownload(remoteVersion);
    } catch (...) {
        // Removes the file, then rethrows so checkAndApply logs the exception.
        removeDownload();
        throw;
    }
    if (!verified) {
        removeDownload();
    }
    return verified;
}

bool PatcherUpdater::verifyDownload(std::string_view remoteVersion) {
    // Order: format, embedded version, release pin, running signature, download signature,
    // permissions. The first failure stops the rest.
    if (!isValidX64Executable(updateExecutablePath_)) {
        diag::logError("Downloaded patcher is not a valid {} executable", "x64");
        return false;
    }
    if (!fileVersionMatches(updateExecutablePath_, remoteVersion)) {
        diag::logError("Downloaded patcher file version does not match remote configuration");
        return false;
    }
    // With requireSignedRelease, the exact-bytes pin check runs before any signature check.
    if (settings_.requireSignedRelease && !matchesReleasePin()) return false;
    bool notChecked = false;
    // An unknown running path counts as an invalid signature, which refuses the update.
    const SignatureState running = settings_.executablePath.empty()
                                       ? SignatureState::Invalid
                                       : verifyAuthenticode(settings_.executablePath, &notChecked);
    if (running == SignatureState::Invalid) {
        diag::logError("Current patcher signature is invalid; refusing self-update");
        signatureRefusal_ = notChecked ? SignatureRefusal::NotChecked : SignatureRefusal::Untrusted;
        return false;
    }
    const std::string_view scheme = platform::selfUpdateNames().signatureScheme;
    // Every refusal below is for the download's signature.
    signatureRefusal_ = SignatureRefusal::Untrusted;
    // Signed downloads are always accepted. Unsigned ones are accepted only if the running patcher
    // is unsigned, there is no public key and requireSignedRelease is off.
    switch (verifyAuthenticode(updateExecutablePath_, &notChecked)) {
        case SignatureState::Signed:
            if (running == SignatureState::Signed) {
                diag::logInfo("Downloaded patcher has a valid {} signature", scheme);
            } else {
                diag::logInfo("Downloaded patcher is signed; future updates will require a valid {} signature", scheme);
            }
            break;
        case SignatureState::Unsigned:
            if (running == SignatureState::Signed) {
                diag::logError("Unsigned patcher update rejected by signed installation");
                return false;
            }
            // A build that carries a public key can verify signatures, so it never runs downloaded
            // code without one, and neither does a build that trusts only signed releases; only
            // builds with neither accept unsigned legacy releases.
            if (!settings_.publicKeyHex.empty() || settings_.requireSignedRelease) {
                diag::logError("Unsigned patcher update rejected: this build requires a valid {} signature", scheme);
                return false;
            }
            diag::logWarn("Downloaded patcher is unsigned; accepted for legacy release compatibility");
            break;
        case SignatureState::Invalid:
            diag::logError("Downloaded patcher has an invalid {} signature", scheme);
            // Only an unchecked download signature turns the refusal into NotChecked; otherwise it
            // stays Untrusted.
            if (notChecked) signatureRefusal_ = SignatureRefusal::NotChecked;
            return false;
    }
    // Reset before the permission step, so a permission failure is not reported as a signature
    // refusal.
    signatureRefusal_ = SignatureRefusal::None;
    std::string error;
    if (!makeRunnableLike(updateExecutablePath_, settings_.executablePath, &error)) {
        diag::logError("Downloaded patcher could not be made executable: {}", error);
        return false;
    }
    return true;
}

bool PatcherUpdater::matchesReleasePin() const {
    const std::string_view object = platform::selfUpdateNames().cdnObject;
    // A release-key build whose signed release names no pin refuses every download.
    if (!settings_.releasePin) {
        diag::logError("Patcher update refused: the signed release pins no build named {}", object);
        return false;
    }
    const auto actual = sizeAndSha256Of(updateExecutablePath_);
    if (!actual) {
        diag::logError("Patcher update refused: the downloaded {} cannot be read back", object);
        return false;
    }
    // Both size and digest must match. The digest comparison is plain string equality against
    // lower-case hex.
    if (actual->first != settings_.releasePin->size || actual->second != settings_.releasePin->sha256) {
        diag::logError("Patcher update refused: the downloaded {} ({} bytes, SHA-256 {}) is not the build the signed "
                       "release pins ({} bytes, SHA-256 {})",
                       object, actual->first, actual->second, settings_.releasePin->size,
                       settings_.releasePin->sha256);
        return false;
    }
    diag::logInfo("Downloaded patcher matches the build the signed release pins");
    return true;
}

void PatcherUpdater::removeDownload() const { removeQuietly(updateExecutablePath_); }

bool PatcherUpdater::isValidX64Executable(const fs::path& path) const {
    // Files larger than maximumExecutableBytes are passed to the platform check with that same
    // limit.
    return platform::isNativeX64Executable(path, settings_.maximumExecutableBytes);
}

SignatureState PatcherUpdater::verifyAuthenticode(const fs::path& path, bool* notChecked) const {
    return update::verifyAuthenticode(path, settings_.publicKeyHex, settings_.maximumExecutableBytes, notChecked);
}

bool PatcherUpdater::writeReplacementHelper() const {
    // Without the running executable's path there is no target to replace, so the update fails
    // here.
    if (settings_.executablePath.empty()) {
        return false;
    }
    return platform::writeUpdateHelper(helperScriptPath_);
}

bool PatcherUpdater::launchReplacementHelper() const {
    // The helper gets the shell, pause, script, staged download and target executable.
    return platform::launchUpdateHelper({settings_.helperShell, settings_.helperPauseSeconds}, helperScriptPath_,
                                        updateExecutablePath_, settings_.executablePath);
}

}  // namespace quenra::update
