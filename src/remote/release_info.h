#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// What a signed configuration says about its release, in its "release" object:
//
//   "release": {"serial": 12, "channel": "live", "expires": "2027-03-01T00:00:00Z",
//               "manifest": {"size": 5120, "sha256": "<64 lower-case hex digits>"},
//               "patchers": {"QuenraPatcher.exe": {"size": 9830400, "sha256": "<hex>"},
//                            "QuenraPatcher.linux-x86_64": {"size": 8120320, "sha256": "<hex>"}}}
//
// The serial only grows from one release to the next, within its channel; a release without
// "channel" (signed before channels existed) belongs to "live". "expires" is optional. The manifest
// is pinned by its exact size and SHA-256, and so is each patcher build the CDN offers for
// self-update ("patchers", by CDN object name; absent when it offers none). Patchers built without
// release keys ignore the object.
namespace quenra::remote {

inline constexpr std::string_view kReleaseKey = "release";
inline constexpr std::string_view kDefaultReleaseChannel = "live";
// Serials stay exact in every JSON reader (2^53).
inline constexpr std::uint64_t kMaxReleaseSerial = 9007199254740992ull;

// A file pinned by its exact size and SHA-256.
struct PinnedFile {
    std::uint64_t size = 0;
    std::string sha256;  // 64 lower-case hexadecimal digits
    bool operator==(const PinnedFile&) const = default;
};

struct ReleaseInfo {
    std::uint64_t serial = 0;
    std::string channel{kDefaultReleaseChannel};
    std::optional<std::int64_t> expiresAt;  // seconds since 1970-01-01 UTC
    std::uint64_t manifestSize = 0;
    std::string manifestSha256;  // 64 lower-case hexadecimal digits
    std::map<std::string, PinnedFile, std::less<>> patchers;  // by CDN object name

    // The pin of the patcher build offered as `objectName`, if the release pins one.
    const PinnedFile* patcherPin(std::string_view objectName) const;
};

// A channel name: 1 to 32 of a-z, 0-9, '-', '_' and '.', starting with a letter or digit.
bool isValidChannelName(std::string_view name);

// The "release" object of `document`; nothing with the first fault in `error`.
std::optional<ReleaseInfo> readReleaseInfo(const nlohmann::json& document, std::string& error);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, the form TUF metadata uses) <-> seconds since 1970.
std::optional<std::int64_t> parseUtcTimestamp(std::string_view text);
std::string formatUtcTimestamp(std::int64_t seconds);

// 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

}  // namespace quenra::remote
