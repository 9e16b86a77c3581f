#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

// Signed releases on the operator's side: the "release" object a signed config.json carries (serial,
// optional expiry, the manifest pinned by size and SHA-256) and its detached signature
// "config.json.sig" in signify's format (remote/release_signature.h), made with a key from keygen.
namespace quenra::cdn {

inline constexpr std::string_view kSignatureName = "config.json.sig";

struct ReleaseSigning {
    std::filesystem::path keyFile{};      // private key made by keygen; empty: the release is unsigned
    std::optional<unsigned> expiresInDays{};  // none: the release never expires
    std::optional<std::uint64_t> serial{};  // none: one more than the live release's
    bool enabled() const { return !keyFile.empty(); }
};

struct SignedConfiguration {
    std::string configText;
    std::string signatureText;
    std::uint64_t serial = 0;
};

// The serial of the live config.json of `cdnRoot`; 0 when there is none or it carries none.
std::uint64_t liveReleaseSerial(const std::filesystem::path& cdnRoot);

// Whether the CDN folder serves a release signature now (its releases must stay signed).
bool liveReleaseIsSigned(const std::filesystem::path& cdnRoot);

// `config` with its "release" object set for the manifest pinned by `manifestSize` and
// `manifestSha256`, written out and signed. The serial follows `previousSerial` (a serial given by
// hand must be higher). Nothing with the reason in `error` otherwise.
std::optional<SignedConfiguration> signConfiguration(nlohmann::ordered_json config, std::uint64_t manifestSize,
                                                     const std::string& manifestSha256,
                                                     std::uint64_t previousSerial, const ReleaseSigning& signing,
                                                     std::string& error);

// Refuses to publish an unsigned release over a signed one: patchers built with keys would refuse
// it and stay on their cached release.
bool checkSigningContinues(const std::filesystem::path& cdnRoot, const ReleaseSigning& signing, std::string& error);

}  // namespace quenra::cdn
