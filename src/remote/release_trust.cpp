/*
 * Decides whether a signed release configuration may be trusted and keeps each channel's floor of
 * accepted serials on disk. verifySignature matches a detached signature to a configured key by
 * key number and checks it over the message's exact bytes. checkRelease then refuses, in this
 * order, unreadable release data, another channel, a serial below the floor and an expiry more
 * than a day past. The floor is a one-line text file that readSerialFile reads and writeRecord
 * writes. recordAcceptedSerial, raiseFloor and adoptLegacyRecord each read it first and write only
 * a higher serial or over a missing or damaged record.
 */
#include "remote/release_trust.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::remote {
namespace fs = std::filesystem;

namespace {

// Bound on how much of a record is read; readSerialFile asks for one byte more than this.
constexpr std::size_t kMaxSerialFileBytes = 64;

// Whole seconds since the Unix epoch from the system clock, used when no clock is passed.
std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Views the same bytes without copying, so the signature is checked over the text exactly as
// received.
std::span<const unsigned char> bytesOf(std::string_view text) {
    return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

// An empty Clock is replaced by systemNow, so now_ is always callable.
ReleaseTrust::ReleaseTrust(std::vector<ReleaseKey> keys, fs::path serialFile, Clock now, std::string channel)
    : keys_(std::move(keys)),
      serialFile_(std::move(serialFile)),
      now_(now ? std::move(now) : Clock(systemNow)),
      channel_(std::move(channel)) {}

fs::path ReleaseTrust::serialFileFor(const fs::path& stateFolder, std::string_view channel) {
    return stateFolder / fmt::format("release-serial.{}.txt", channel);
}

std::optional<std::vector<ReleaseKey>> ReleaseTrust::parseKeyList(std::string_view text) {
    std::vector<ReleaseKey> keys;
    std::size_t position = 0;
    while (position < text.size()) {
        // Runs of commas, semicolons and whitespace are skipped; empty text, or text that is all
        // separators, ends the loop with an empty list.
        const std::size_t start = text.find_first_not_of(",; \t\r\n", position);
        if (start == std::string_view::npos) break;
        // A token runs to the next separator or the end of the text and must be exactly 64 hex
        // digits, so "ab12" or a 65-digit run fails the whole list.
        const std::size_t end = std::min(text.find_first_of(",; \t\r\n", start), text.size());
        const auto key = parseReleaseKeyHex(text.substr(start, end - start));
        if (!key) return std::nullopt;
        keys.push_back(*key);
        position = end;
    }
    // Three or more well-formed keys also answer nothing rather than a trimmed list.
    if (keys.size() > 2) return std::nullopt;
    return keys;
}

bool ReleaseTrust::verifySignature(std::string_view message, std::string_view signatureText,
                                   std::string& reason) const {
    std::string error;
    const std::optional<DetachedSignature> signature = parseDetachedSignature(signatureText, error);
    if (!signature) {
        reason = fmt::format("bad signature ({})", error);
        return false;
    }
    // The key is chosen by the signature's key number, computed for each configured key in turn;
    // the first match wins.
    const auto key = std::find_if(keys_.begin(), keys_.end(),
                                  [&](const ReleaseKey& candidate) { return keyNumberOf(candidate) == signature->keyNumber; });
    if (key == keys_.end()) {
        reason = fmt::format("unknown key {}", hexText(signature->keyNumber.data(), signature->keyNumber.size()));
        return false;
    }
    // The Ed25519 check runs only after a key matched, over the message bytes exactly as passed.
    if (!platform::verifyEd25519Signature(bytesOf(message), signature->signature, *key)) {
        reason = "bad signature (it does not match the configuration's bytes)";
        return false;
    }
    return true;
}

std::optional<ReleaseInfo> ReleaseTrust::checkRelease(const nlohmann::json& document, std::string& reason,
                                                      ReleaseRefusal* refusal) const {
    // Sets the reason, and the refusal kind when a slot was given, and yields an empty result for
    // the caller to return.
    const auto refuse = [&](ReleaseRefusal kind, std::string text) {
        reason = std::move(text);
        if (refusal) *refusal = kind;
        return std::nullopt;
    };
    std::string error;
    std::optional<ReleaseInfo> info = readReleaseInfo(document, error);
    // Release data that cannot be read is refused as the same kind as a signature failure.
    if (!info) return refuse(ReleaseRefusal::UnsignedOrAltered, fmt::format("unsigned release data ({})", error));
    // Before the serial: a release of another channel must not move this channel's floor.
    if (info->channel != channel_) {
        return refuse(ReleaseRefusal::OtherChannel, fmt::format("channel {}, expected {}", info->channel, channel_));
    }
    const std::uint64_t highest = highestAcceptedSerial();
    // A serial equal to the floor passes, so the release already accepted can be checked again.
    if (info->serial < highest) {
        return refuse(ReleaseRefusal::Rollback, fmt::format("rollback from serial {} to {}", highest, info->serial));
    }
    // One day of clock allowance: with expiresAt 1000, a clock reading of 87400 still passes and
    // 87401 is refused; a release without an expiry is never refused here.
    if (info->expiresAt && *info->expiresAt + kClockAllowanceSeconds < now_()) {
        return refuse(ReleaseRefusal::Expired, fmt::format("expired at {}", formatUtcTimestamp(*info->expiresAt)));
    }
    return info;
}

std::optional<std::uint64_t> ReleaseTrust::readSerialFile(const fs::path& file, bool& damaged) {
    damaged = false;
    std::error_code code;
    // A missing path answers nothing with damaged false; symlink_status looks at a link itself, so
    // a link whose target is gone counts as present and then fails to open, hence damaged.
    if (!fs::exists(fs::symlink_status(file, code))) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    std::string text(kMaxSerialFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    // One trailing newline, as writeRecord leaves it, is dropped: "12\n" reads as 12, while
    // "12\n\n", " 12" or "12x" count as damaged.
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::uint64_t serial = 0;
    const auto [end, result] = std::from_chars(text.data(), text.data() + text.size(), serial);
    // An empty file, a failed read, a number beyond 64 bits or one above kMaxReleaseSerial marks
    // the record damaged rather than absent.
    if (!in.is_open() || in.bad() || text.empty() || result != std::errc() || end != text.data() + text.size() ||
        serial > kMaxReleaseSerial) {
        damaged = true;
        return std::nullopt;
    }
    return serial;
}

std::uint64_t ReleaseTrust::highestAcceptedSerial() const {
    bool damaged = false;
    const std::optional<std::uint64_t> serial = readSerialFile(serialFile_, damaged);
    // A damaged record falls back to 0, so the serial check passes any release until raiseFloor
    // restores the floor from the signed cache.
    if (damaged) {
        diag::logWarn("The record of the highest accepted release serial ({}) is unreadable or corrupted; "
                      "only the signed cache can restore it",
                      util::pathText(serialFile_));
    }
    return serial.value_or(0);
}

void ReleaseTrust::raiseFloor(std::uint64_t serial, std::string_view source) const {
    bool damaged = false;
    const std::optional<std::uint64_t> kept = readSerialFile(serialFile_, damaged);
    // Nothing is written or logged when the record already holds this serial or a higher one.
    if (kept && *kept >= serial) return;
    diag::logWarn("The record of the highest accepted release serial ({}) is {}; restored to serial {} from {}",
                  util::pathText(serialFile_), damaged ? "damaged" : kept ? "behind" : "missing", serial, source);
    writeRecord(serial);
}

void ReleaseTrust::adoptLegacyRecord(const fs::path& legacyFile) const {
    // Releases signed before channels were all "live"; a build of another channel leaves the file.
    if (channel_ != kDefaultReleaseChannel) return;
    bool damaged = false;
    const std::optional<std::uint64_t> legacy = readSerialFile(legacyFile, damaged);
    if (!legacy && !damaged) return;
    std::error_code ignored;
    // A damaged legacy file is deleted without adopting anything.
    if (damaged) {
        diag::logWarn("The old release serial record {} is damaged; the signed cache restores the floor",
                      util::pathText(legacyFile));
        fs::remove(legacyFile, ignored);
        return;
    }
    bool recordDamaged = false;
    // Writes the legacy serial only when the new record is missing, damaged or lower.
    if (const auto kept = readSerialFile(serialFile_, recordDamaged); !kept || *kept < *legacy) writeRecord(*legacy);
    // Reads back what was written, since writeRecord only logs a failure and returns nothing.
    const std::optional<std::uint64_t> kept = readSerialFile(serialFile_, recordDamaged);
    // The old file goes only once the new record holds what it held.
    if (kept && *kept >= *legacy) {
        // A removal failure is ignored; the legacy file stays and is adopted again on a later
        // call.
        fs::remove(legacyFile, ignored);
        diag::logInfo("Moved the release serial record from {} to {}", util::pathText(legacyFile),
                      util::pathText(serialFile_));
    }
}

void ReleaseTrust::recordAcceptedSerial(std::uint64_t serial) const {
    bool damaged = false;
    const std::optional<std::uint64_t> kept = readSerialFile(serialFile_, damaged);
    // A serial no higher than the kept one leaves the record as is; a missing or damaged record is
    // overwritten.
    if (kept && serial <= *kept) return;
    writeRecord(serial);
}

void ReleaseTrust::writeRecord(std::uint64_t serial) const {
    // The folder of the account an elevated copy acts for is that account's to create.
    std::error_code code;
    if (!recordForInvokingUser_) fs::create_directories(serialFile_.parent_path(), code);
    std::string error;
    // A single decimal line ending in a newline, the form readSerialFile accepts; a failed write
    // is only logged, so the previous record stays in force.
    if (!platform::replaceFileContents(serialFile_, fmt::format("{}\n", serial), recordForInvokingUser_, &error)) {
        diag::logWarn("Unable to write the release serial record {}: {}", util::pathText(serialFile_), error);
    }
}

}  // namespace quenra::remote
