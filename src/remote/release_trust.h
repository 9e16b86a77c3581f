#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "remote/release_info.h"
#include "remote/release_signature.h"

// The checks a patcher built with release keys makes before it trusts a configuration: a valid
// signature from one of its keys over the exact bytes, a serial no lower than the highest it has
// accepted (kept in a small state file), and an expiry not in the past. Refusal reasons are single
// phrases for the log: "unsigned", "bad signature", "unknown key", "rollback from serial N to M",
// "expired at T", "manifest mismatch".
namespace quenra::remote {

class ReleaseTrust {
public:
    // Seconds since 1970-01-01 UTC; tests pass their own clock.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kClockAllowanceSeconds = 24 * 3600;
    static constexpr std::string_view kSerialFileName = "release-serial.txt";

    ReleaseTrust(std::vector<ReleaseKey> keys, std::filesystem::path serialFile, Clock now = {});

    // The compiled-in key list: one or two keys of 64 hexadecimal digits separated by commas,
    // semicolons or blanks. Empty text is an empty list; anything malformed answers nothing.
    static std::optional<std::vector<ReleaseKey>> parseKeyList(std::string_view text);

    // Whether `signatureText` is a valid signature of `message` by one of the keys.
    bool verifySignature(std::string_view message, std::string_view signatureText, std::string& reason) const;

    // The release a signed, valid configuration describes, when it is neither older than the
    // highest accepted nor expired.
    std::optional<ReleaseInfo> checkRelease(const nlohmann::json& document, std::string& reason) const;

    // Remembers `serial` as accepted when it is higher than the one kept (atomic replace).
    void recordAcceptedSerial(std::uint64_t serial) const;

    // The highest serial accepted so far: 0 when none was, or (after a WARN line) when the record
    // cannot be read.
    std::uint64_t highestAcceptedSerial() const;

    const std::vector<ReleaseKey>& keys() const { return keys_; }

private:
    std::vector<ReleaseKey> keys_;
    std::filesystem::path serialFile_;
    Clock now_;
};

}  // namespace quenra::remote
