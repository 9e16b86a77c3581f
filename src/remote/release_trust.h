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
// signature from one of its keys over the exact bytes, the channel the patcher reads, a serial no
// lower than the highest it has accepted on that channel (kept in a small record in the user's
// state folder) and an expiry not in the past. Refusal reasons are single phrases for the log:
// "unsigned", "bad signature", "unknown key", "channel beta, expected live", "rollback from serial
// N to M", "expired at T", "manifest mismatch".
namespace quenra::remote {

// Why a release was refused, in the terms a player is told.
enum class ReleaseRefusal {
    UnsignedOrAltered,  // no signature, a bad one, an unknown key, or bytes that do not match a pin
    OtherChannel,
    Rollback,
    Expired,
};

class ReleaseTrust {
public:
    // Seconds since 1970-01-01 UTC; tests pass their own clock.
    using Clock = std::function<std::int64_t()>;
    static constexpr std::int64_t kClockAllowanceSeconds = 24 * 3600;
    // The record older patchers kept in the cache folder (for the channel "live").
    static constexpr std::string_view kLegacySerialFileName = "release-serial.txt";

    // `serialFile`: this channel's record (serialFileFor). `channel`: the one this patcher reads.
    ReleaseTrust(std::vector<ReleaseKey> keys, std::filesystem::path serialFile, Clock now = {},
                 std::string channel = std::string(kDefaultReleaseChannel));

    // "<stateFolder>/release-serial.<channel>.txt"
    static std::filesystem::path serialFileFor(const std::filesystem::path& stateFolder, std::string_view channel);

    // The compiled-in key list: one or two keys of 64 hexadecimal digits separated by commas,
    // semicolons or blanks. Empty text is an empty list; anything malformed answers nothing.
    static std::optional<std::vector<ReleaseKey>> parseKeyList(std::string_view text);

    // Whether `signatureText` is a valid signature of `message` by one of the keys.
    bool verifySignature(std::string_view message, std::string_view signatureText, std::string& reason) const;

    // The release a signed, valid configuration describes, when it is for this channel, neither
    // older than the highest accepted nor expired.
    // `refusal` (when given) receives the kind of a refusal.
    std::optional<ReleaseInfo> checkRelease(const nlohmann::json& document, std::string& reason,
                                            ReleaseRefusal* refusal = nullptr) const;

    // Remembers `serial` as accepted when it is higher than the one kept (atomic replace). A
    // damaged record is replaced.
    void recordAcceptedSerial(std::uint64_t serial) const;

    // The highest serial accepted so far: 0 when none was, or (after a WARN line) when the record
    // cannot be read; the caller then restores it from the signed cache (raiseFloor).
    std::uint64_t highestAcceptedSerial() const;

    // Makes `serial` (a release this patcher accepted before, e.g. its signed cache) part of the
    // floor: a record that is missing, damaged or lower is rewritten with a WARN line.
    void raiseFloor(std::uint64_t serial, std::string_view source) const;

    // Takes over the record an older patcher kept at `legacyFile` (channel "live" only): its serial
    // joins the floor and the old file is removed once the new record holds it.
    void adoptLegacyRecord(const std::filesystem::path& legacyFile) const;

    // The record belongs to the account an elevated copy acts for (platform::invokingUser).
    void keepRecordForInvokingUser() { recordForInvokingUser_ = true; }

    const std::vector<ReleaseKey>& keys() const { return keys_; }
    const std::string& channel() const { return channel_; }

private:
    // The serial in `file`; nothing when it is absent, `damaged` set when it cannot be read.
    static std::optional<std::uint64_t> readSerialFile(const std::filesystem::path& file, bool& damaged);
    void writeRecord(std::uint64_t serial) const;

    std::vector<ReleaseKey> keys_;
    std::filesystem::path serialFile_;
    Clock now_;
    std::string channel_;
    bool recordForInvokingUser_ = false;
};

}  // namespace quenra::remote
