#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "remote/release_info.h"
#include "update/patcher_version.h"
#include "update/replacement_helper.h"
#include "update/signature_trailer.h"

// The patcher's self-update: decides from the remote configuration's "version" whether a newer
// patcher exists, downloads it next to the running executable, proves that it is an x86-64
// executable carrying exactly the announced version and that its signature satisfies the policy,
// then hands over to the replacement helper. Every failure leaves the running patcher untouched.
namespace quenra::update {

enum class UpdateOutcome { NoUpdate = 0, HelperStarted = 1, UpdateFailed = 2 };

// The CDN objects that hold the current patcher, one per system (the running system's is
// platform::selfUpdateNames().cdnObject).
inline constexpr std::string_view kLinuxPatcherCdnObject = "QuenraPatcher.linux-x86_64";
inline constexpr std::string_view kWindowsPatcherCdnObject = "QuenraPatcher.exe";

// Time for all download attempts together.
inline constexpr std::int64_t kPatcherDownloadBudgetMs = 600000;

// Largest patcher executable that is accepted; the signature check reads the file into memory.
inline constexpr std::uint64_t kMaximumPatcherBytes = 256ull << 20;

// Answers the CDN URL of an object path (the download manager's cdnUrlFor); empty when refused.
using CdnUrlFunction = std::function<std::string(std::string_view objectPath)>;

// Downloads one URL into a file within a time budget, as fetchAsset does: true when the
// destination holds the complete, non-empty body; on false no file should remain (the updater
// removes one anyway). Must return soon after `stop` is requested.
using FetchFunction = std::function<bool(const std::string& url, const std::filesystem::path& destination,
                                         std::stop_token stop, std::int64_t budgetMs)>;

struct PatcherUpdaterSettings {
    // The running patcher's executable (the helper's target); empty when it cannot be read.
    std::filesystem::path executablePath;
    // Where the staged files go when executablePath is empty (tempRoot).
    std::filesystem::path fallbackDirectory;
    // Fills the staged file names.
    std::uint32_t processId = 0;
    CdnUrlFunction cdnUrlFor;
    FetchFunction fetch;
    // Hexadecimal Ed25519 key that release builds are signed with (may be empty: nothing verifies).
    std::string publicKeyHex;
    // Set in a patcher built with release keys: the release it accepted must pin the downloaded
    // build's exact bytes (`releasePin`, from the signed configuration), and an unsigned download
    // is never accepted, so whoever writes the CDN cannot run code on a player's machine.
    bool requireSignedRelease = false;
    std::optional<remote::PinnedFile> releasePin;
    std::filesystem::path helperShell{std::string(kHelperShell)};
    std::string helperPauseSeconds{kHelperPauseSeconds};
    std::uint64_t maximumExecutableBytes = kMaximumPatcherBytes;
};

// Four-part comparison with the version embedded in the executable; "1.4.9" requires 1.4.9.0.
bool fileVersionMatches(const std::filesystem::path& path, std::string_view versionText);

// The signature state of an executable: the system's check (platform/self_update.h), which on
// Linux is the trailer of signature_trailer.h against a hexadecimal public key; Invalid when the file
// cannot be read or exceeds `maximumBytes`.
SignatureState verifyAuthenticode(const std::filesystem::path& path, std::string_view publicKeyHex,
                                  std::uint64_t maximumBytes = kMaximumPatcherBytes, bool* notChecked = nullptr);

// Why the last download was refused for a signature, for the player: None when it was not.
// NotChecked: the system could not check it (its chain or revocation servers out of reach), which
// another try on another network may change; Untrusted: it was checked and is not acceptable.
enum class SignatureRefusal { None, Untrusted, NotChecked };

// One self-update attempt. Used by one thread at a time (the start-up sequence's update thread);
// construction writes nothing.
class PatcherUpdater {
public:
    explicit PatcherUpdater(PatcherUpdaterSettings settings);

    // The whole decision: NoUpdate when the remote version is not newer (WARN for malformed text),
    // HelperStarted when the helper runs and this process must exit with code 0, UpdateFailed
    // otherwise (the caller shows its warning). Never throws; staged files are removed unless the
    // helper was started.
    UpdateOutcome checkAndApply(std::string_view currentVersion, std::string_view remoteVersion, std::stop_token stop);

    // Downloads the patcher to updateExecutablePath and verifies format, version and signature.
    // On false nothing remains at updateExecutablePath.
    bool downloadAndVerify(std::string_view remoteVersion, std::stop_token stop);

    bool isValidX64Executable(const std::filesystem::path& path) const;
    SignatureState verifyAuthenticode(const std::filesystem::path& path, bool* notChecked = nullptr) const;

    // Whether the last downloadAndVerify refused the download (or the running patcher) for a signature.
    SignatureRefusal signatureRefusal() const { return signatureRefusal_; }

    bool writeReplacementHelper() const;
    bool launchReplacementHelper() const;

    const std::filesystem::path& updateExecutablePath() const { return updateExecutablePath_; }
    const std::filesystem::path& helperScriptPath() const { return helperScriptPath_; }

private:
    bool verifyDownload(std::string_view remoteVersion);
    // Whether the download holds exactly the bytes the signed release pins.
    bool matchesReleasePin() const;
    void removeDownload() const;

    PatcherUpdaterSettings settings_;
    std::filesystem::path updateExecutablePath_;
    std::filesystem::path helperScriptPath_;
    SignatureRefusal signatureRefusal_ = SignatureRefusal::None;
};

}  // namespace quenra::update
