#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The releases a CDN folder has had, kept by the tool in its own folder (.quenra-cdn/releases.json):
// which manifest each one is, pinned by size and SHA-256, when it was published and when it
// stopped being live. Rollback picks from it, prune decides from it what is still needed.
namespace quenra::cdn {

struct ReleaseRecord {
    std::string version;
    std::string manifest;  // CDN object name of its manifest
    std::string manifestSha256;
    std::uint64_t manifestSize = 0;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::int64_t publishedAt = 0;  // seconds since 1970 UTC
    std::int64_t replacedAt = 0;   // when another release went live instead; 0 while live
    bool legacy = false;           // its files are at manifest/<path> (the older layout)
    // Written by publish --stage and waiting for promote: complete, never live yet, and the
    // configuration (JSON text) that promote makes live with it.
    bool staged = false;
    std::string stagedConfig;
    // Signed when staged (publish --stage --sign-key): the signature of `stagedConfig`'s exact
    // bytes and the public key (hex) that made it, so that promote needs no key.
    std::string stagedSignature;
    std::string stagedSigner;
};

class ReleaseHistory {
public:
    // An absent file is an empty history; a damaged one is an error (nothing is guessed).
    bool load(const std::filesystem::path& cdnRoot, std::string& error);
    bool save(const std::filesystem::path& cdnRoot, std::string& error) const;

    ReleaseRecord* findByManifest(const std::string& manifest);
    // The latest published release with this version.
    const ReleaseRecord* findByVersion(const std::string& version) const;

    // `live` goes live at `now`: every other record that was live is marked replaced; `live` is
    // added, or updated when its manifest is known already (and is no longer staged).
    void markLive(const ReleaseRecord& live, std::int64_t now);

    std::vector<ReleaseRecord> records;  // oldest first
};

std::int64_t secondsNow();
// Orders manifest versions by their numeric groups ("1.0.10" after "1.0.9"; "1.0" equals "1.0.0"):
// negative, zero or positive as `a` is lower, equal or higher.
int compareVersions(std::string_view a, std::string_view b);
// The highest version of the records; empty without one.
std::string highestVersion(const std::vector<ReleaseRecord>& records);
// "2026-12-13 18:04:05 UTC"
std::string formatTime(std::int64_t seconds);

}  // namespace quenra::cdn
