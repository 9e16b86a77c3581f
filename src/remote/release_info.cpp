/*
 * Reads the "release" object of a configuration into ReleaseInfo, together with the text checks it
 * relies on: channel names, SHA-256 hex digests, and one fixed UTC timestamp form converted to and
 * from seconds with the std::chrono civil calendar. readReleaseInfo checks the serial, expiry,
 * channel, manifest pin and patcher pins in that order, stopping at the first fault. An absent
 * channel keeps the "live" default, and an absent expiry stays empty.
 */
#include "remote/release_info.h"

#include <algorithm>
#include <chrono>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

namespace quenra::remote {
namespace {

// The caller keeps offset + count within `text`; parseUtcTimestamp checks the length of 20 first.
// At most four digits are read, so `value` cannot overflow.
std::optional<int> digitsAt(std::string_view text, std::size_t offset, std::size_t count) {
    int value = 0;
    for (std::size_t index = offset; index < offset + count; ++index) {
        if (text[index] < '0' || text[index] > '9') return std::nullopt;
        value = value * 10 + (text[index] - '0');
    }
    return value;
}

// A whole number above 0 (JSON text gives unsigned values, documents built in memory signed ones).
std::optional<std::uint64_t> positiveInteger(const nlohmann::json& value) {
    // Zero and negative numbers are refused, and so is a float, since neither branch accepts it.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        return number > 0 ? std::optional(number) : std::nullopt;
    }
    if (value.is_number_integer() && value.get<std::int64_t>() > 0) {
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    }
    return std::nullopt;
}

// {"size": N, "sha256": "<hex>"}; nothing when either is missing or malformed.
std::optional<PinnedFile> readPin(const nlohmann::json& value) {
    // Both fields are required. A size of 0 fails positiveInteger, and an upper-case digest fails
    // isSha256Hex.
    if (!value.is_object()) return std::nullopt;
    const auto size = value.find("size");
    const auto sha256 = value.find("sha256");
    const std::optional<std::uint64_t> sizeValue = size != value.end() ? positiveInteger(*size) : std::nullopt;
    if (!sizeValue || sha256 == value.end() || !sha256->is_string() ||
        !isSha256Hex(sha256->get_ref<const std::string&>())) {
        return std::nullopt;
    }
    return PinnedFile{*sizeValue, sha256->get<std::string>()};
}

}  // namespace

// "live" and "beta-2" pass; "-beta" fails on its first character; "Live" fails on the upper-case
// letter.
bool isValidChannelName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    const auto plain = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!plain(name.front())) return false;
    return std::all_of(name.begin(), name.end(), [&](char c) { return plain(c) || c == '-' || c == '_' || c == '.'; });
}

// The transparent std::less<> comparator lets the lookup use the string_view directly. The pointer
// refers into `patchers` and holds while this object and its map are unchanged.
const PinnedFile* ReleaseInfo::patcherPin(std::string_view objectName) const {
    const auto found = patchers.find(objectName);
    return found == patchers.end() ? nullptr : &found->second;
}

// Only lower-case digits match, so a digest written in upper case is refused.
bool isSha256Hex(std::string_view text) {
    return text.size() == 64 &&
           text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The punctuation and length are checked first, which also keeps digitsAt in bounds. Hours,
// minutes and seconds are range-checked (a second of 60 is refused), and year_month_day::ok()
// refuses dates like 2023-02-30. Example: "1970-01-02T00:00:01Z" gives 1 day, i.e. 86401.
std::optional<std::int64_t> parseUtcTimestamp(std::string_view text) {
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
        text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = digitsAt(text, 0, 4), month = digitsAt(text, 5, 2), day = digitsAt(text, 8, 2);
    const auto hour = digitsAt(text, 11, 2), minute = digitsAt(text, 14, 2), second = digitsAt(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                                           std::chrono::day(unsigned(*day))};
    if (!date.ok()) return std::nullopt;
    const auto days = std::chrono::sys_days(date).time_since_epoch().count();
    // The day count is widened to int64 before multiplying, because days near year 9999 (about 2.9
    // million) times 86400 exceed int32.
    return std::int64_t{days} * 86400 + *hour * 3600 + *minute * 60 + *second;
}

std::string formatUtcTimestamp(std::int64_t seconds) {
    const std::chrono::sys_seconds time{std::chrono::seconds(seconds)};
    // floor rounds toward earlier days, so negative input lands on the previous day: -1 formats as
    // 1969-12-31T23:59:59Z.
    const auto days = std::chrono::floor<std::chrono::days>(time);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss clock{time - days};
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(date.year()), unsigned(date.month()),
                       unsigned(date.day()), clock.hours().count(), clock.minutes().count(),
                       clock.seconds().count());
}

std::optional<ReleaseInfo> readReleaseInfo(const nlohmann::json& document, std::string& error) {
    // find() is only called on an object. A non-object root and a missing key both reach the same
    // message.
    const auto release = document.is_object() ? document.find(kReleaseKey) : document.end();
    if (!document.is_object() || release == document.end()) {
        error = "the configuration has no \"release\" object";
        return std::nullopt;
    }
    if (!release->is_object()) {
        error = "\"release\" is not an object";
        return std::nullopt;
    }
    ReleaseInfo info;
    const auto serial = release->find("serial");
    const std::optional<std::uint64_t> serialValue =
        serial == release->end() ? std::nullopt : positiveInteger(*serial);
    // positiveInteger already refuses 0, so the accepted range is 1 to kMaxReleaseSerial
    // inclusive.
    if (!serialValue || *serialValue > kMaxReleaseSerial) {
        error = "\"release.serial\" is not a whole number from 1 to 2^53";
        return std::nullopt;
    }
    info.serial = *serialValue;
    if (const auto expires = release->find("expires"); expires != release->end()) {
        // get_ptr yields null for a non-string, so a numeric "expires" gets the same message as a
        // malformed string.
        const std::string* text = expires->get_ptr<const std::string*>();
        info.expiresAt = text ? parseUtcTimestamp(*text) : std::nullopt;
        if (!info.expiresAt) {
            error = "\"release.expires\" is not a UTC time like 2027-03-01T00:00:00Z";
            return std::nullopt;
        }
    }
    if (const auto channel = release->find("channel"); channel != release->end()) {
        const std::string* text = channel->get_ptr<const std::string*>();
        if (!text || !isValidChannelName(*text)) {
            error = "\"release.channel\" is not a channel name (a-z, 0-9, '-', '_', '.', at most 32)";
            return std::nullopt;
        }
        info.channel = *text;
    }
    const auto manifest = release->find("manifest");
    const std::optional<PinnedFile> manifestPin =
        manifest != release->end() ? readPin(*manifest) : std::nullopt;
    if (!manifestPin) {
        error = "\"release.manifest\" does not pin the manifest by \"size\" and \"sha256\"";
        return std::nullopt;
    }
    info.manifestSize = manifestPin->size;
    info.manifestSha256 = manifestPin->sha256;
    if (const auto patchers = release->find("patchers"); patchers != release->end()) {
        if (!patchers->is_object()) {
            error = "\"release.patchers\" is not an object";
            return std::nullopt;
        }
        // An empty object name or a bad pin fails the whole release, and the message names the
        // entry.
        for (const auto& [name, value] : patchers->items()) {
            std::optional<PinnedFile> pin = readPin(value);
            if (name.empty() || !pin) {
                error = fmt::format("\"release.patchers\" does not pin '{}' by \"size\" and \"sha256\"", name);
                return std::nullopt;
            }
            info.patchers.emplace(name, std::move(*pin));
        }
    }
    return info;
}

}  // namespace quenra::remote
