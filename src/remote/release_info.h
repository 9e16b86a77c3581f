#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

// What a signed configuration says about its release, in its "release" object:
//
//   "release": {"serial": 12, "expires": "2027-03-01T00:00:00Z",
//               "manifest": {"size": 5120, "sha256": "<64 lower-case hex digits>"}}
//
// The serial only grows from one release to the next; "expires" is optional; the manifest is pinned
// by its exact size and SHA-256. Patchers built without release keys ignore the object.
namespace quenra::remote {

inline constexpr std::string_view kReleaseKey = "release";

struct ReleaseInfo {
    std::uint64_t serial = 0;
    std::optional<std::int64_t> expiresAt;  // seconds since 1970-01-01 UTC
    std::uint64_t manifestSize = 0;
    std::string manifestSha256;  // 64 lower-case hexadecimal digits
};

// The "release" object of `document`; nothing with the first fault in `error`.
std::optional<ReleaseInfo> readReleaseInfo(const nlohmann::json& document, std::string& error);

// "YYYY-MM-DDTHH:MM:SSZ" (UTC, the form TUF metadata uses) <-> seconds since 1970.
std::optional<std::int64_t> parseUtcTimestamp(std::string_view text);
std::string formatUtcTimestamp(std::int64_t seconds);

// 64 lower-case hexadecimal digits.
bool isSha256Hex(std::string_view text);

}  // namespace quenra::remote
