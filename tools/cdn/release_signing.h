#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "remote/release_info.h"

// Signed releases on the operator's side: the "release" object a signed config.json carries (serial,
// channel, expiry, the manifest and every offered patcher build pinned by size and SHA-256) and its
// detached signature "config.json.sig" in signify's format (remote/release_signature.h), made with a
// key from keygen. The folder remembers who signs it and for which channel (.quenra-cdn/signing.json),
// so signing with another key or for another channel is a decision, never an accident.
namespace quenra::cdn {

inline constexpr std::string_view kSignatureName = "config.json.sig";
// Players refuse a signed release this long after it was signed unless it is signed again (resign).
inline constexpr unsigned kDefaultExpiryDays = 30;

struct ReleaseSigning {
    std::filesystem::path keyFile{};  // private key made by keygen; empty: the release is unsigned
    std::optional<unsigned> expiresInDays = kDefaultExpiryDays;  // none or 0: the release never expires
    std::optional<std::uint64_t> serial{};  // none: one more than the live release's
    std::string channel{};  // empty: the folder's channel ("live" for its first signed release)
    bool rotateKey = false;   // the key may differ from the one that signed the folder so far
    bool newChannel = false;  // the channel may differ from the folder's
    bool enabled() const { return !keyFile.empty(); }
};

struct SigningIdentity {
    std::string publicKeyHex;
    std::string channel;
};

struct SignedConfiguration {
    std::string configText;
    std::string signatureText;
    std::uint64_t serial = 0;
    SigningIdentity identity;
};

// The patcher builds a release offers for self-update: CDN object name -> the file with its bytes,
// and CDN object name -> its pin.
using PatcherFiles = std::map<std::string, std::filesystem::path>;
using PatcherPins = std::map<std::string, remote::PinnedFile>;

// The patcher objects present in `cdnRoot`.
PatcherFiles patcherFilesIn(const std::filesystem::path& cdnRoot);

// The exact size and SHA-256 of a file; nothing with the reason in `error`.
std::optional<remote::PinnedFile> pinOfFile(const std::filesystem::path& file, std::string& error);
std::optional<PatcherPins> pinsOf(const PatcherFiles& files, std::string& error);

// The serial of the live config.json of `cdnRoot`; 0 when there is none or it carries none.
std::uint64_t liveReleaseSerial(const std::filesystem::path& cdnRoot);

// Whether the CDN folder serves a release signature now (its releases must stay signed).
bool liveReleaseIsSigned(const std::filesystem::path& cdnRoot);

// `config` with its "release" object set for the manifest pinned by `manifestSize` and
// `manifestSha256` and for the patcher builds `patchers`, written out and signed. The serial follows
// `previousSerial` (a serial given by hand must be higher), at most 2^53. A key or channel other
// than the folder's is refused unless `signing` allows it. Nothing with the reason in `error`.
std::optional<SignedConfiguration> signConfiguration(const std::filesystem::path& cdnRoot, nlohmann::ordered_json config,
                                                     std::uint64_t manifestSize, const std::string& manifestSha256,
                                                     std::uint64_t previousSerial, const PatcherPins& patchers,
                                                     const ReleaseSigning& signing, std::string& error);

// Checks a configuration signed when its release was staged (publish --stage --sign-key) before it
// goes live as it is, without the key: its signature verifies with `signerHex`, still the folder's
// key and channel; it pins this manifest and the patcher builds now in the folder; its serial is
// above the live one; it has not expired. Answers who signed it; nothing with the reason in `error`.
std::optional<SignedConfiguration> checkPresignedConfiguration(const std::filesystem::path& cdnRoot,
                                                               const std::string& configText,
                                                               const std::string& signatureText,
                                                               const std::string& signerHex, std::uint64_t manifestSize,
                                                               const std::string& manifestSha256, std::string& error);

// Remembers who signed the release now live (after its switch); false with `error` when the record
// cannot be written (the release is live all the same).
bool recordSigningIdentity(const std::filesystem::path& cdnRoot, const SigningIdentity& identity, std::string& error);

// Refuses to publish an unsigned release over a signed one: patchers built with keys would refuse
// it and stay on their cached release.
bool checkSigningContinues(const std::filesystem::path& cdnRoot, const ReleaseSigning& signing, std::string& error);

}  // namespace quenra::cdn
