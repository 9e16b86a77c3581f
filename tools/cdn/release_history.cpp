/*
 * Stores the release history as a JSON document in the tool folder and supplies the helpers that
 * read it. load and save round-trip ReleaseRecord, writing optional fields only when they are set.
 * compareVersions and highestVersion order dotted versions without parsing numbers, and formatTime
 * and secondsNow deal in whole UTC seconds. markLive is the single update applied when a release
 * goes live: it stamps the releases it replaces and clears the staged state of the one going live.
 */
#include "release_history.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "cdn_files.h"
#include "cdn_layout.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// save writes this value, and load refuses any document whose "format" is different or missing.
constexpr int kFormat = 1;

fs::path historyFile(const fs::path& cdnRoot) { return cdnRoot / layout::kToolFolder / layout::kHistoryName; }

}  // namespace

std::int64_t secondsNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

namespace {

// The next numeric group of `text` from `position`, without leading zeros; "0" past the end.
std::string_view nextGroup(std::string_view text, std::size_t& position) {
    // Past the end it answers "0", so "1.2" and "1.2.0" compare equal. Leading zeros are stripped
    // but one digit is kept: "007" becomes "7" and "000" becomes "0". `position` moves past the
    // dot.
    if (position >= text.size()) return "0";
    std::size_t end = text.find('.', position);
    if (end == std::string_view::npos) end = text.size();
    std::string_view group = text.substr(position, end - position);
    position = end + 1;
    while (group.size() > 1 && group.front() == '0') group.remove_prefix(1);
    return group;
}

}  // namespace

// Groups are compared by length first, then byte by byte, which gives numeric order for digit
// groups of any length without overflow. Example: "1.10" against "1.9" gives "10" against "9",
// length 2 > 1, so the answer is 1. Only -1, 0 or 1 is returned.
int compareVersions(std::string_view a, std::string_view b) {
    std::size_t atA = 0;
    std::size_t atB = 0;
    while (atA < a.size() || atB < b.size()) {
        const std::string_view groupA = nextGroup(a, atA);
        const std::string_view groupB = nextGroup(b, atB);
        if (groupA.size() != groupB.size()) return groupA.size() < groupB.size() ? -1 : 1;
        if (const int order = groupA.compare(groupB); order != 0) return order < 0 ? -1 : 1;
    }
    return 0;
}

// Answers empty for no records. Of equal versions, the first one in the list is kept.
std::string highestVersion(const std::vector<ReleaseRecord>& records) {
    std::string highest;
    for (const ReleaseRecord& record : records) {
        if (highest.empty() || compareVersions(record.version, highest) > 0) highest = record.version;
    }
    return highest;
}

std::string formatTime(std::int64_t seconds) {
    return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", fmt::gmtime(static_cast<std::time_t>(seconds)));
}

// A history file that does not exist, or whose existence cannot be checked, loads as an empty
// history and succeeds. A missing required field, a wrong type or a failed read throws; the catch
// then clears the records and answers false.
bool ReleaseHistory::load(const fs::path& cdnRoot, std::string& error) {
    records.clear();
    const fs::path file = historyFile(cdnRoot);
    std::error_code code;
    if (!fs::exists(file, code)) {
        return true;
    }
    const std::optional<nlohmann::ordered_json> document = readJsonObject(file, error);
    try {
        if (!document || document->value("format", 0) != kFormat) {
            throw std::runtime_error(document ? "unknown format" : error);
        }
        for (const auto& entry : document->at("releases")) {
            ReleaseRecord record;
            record.version = entry.at("version").get<std::string>();
            record.manifest = entry.at("manifest").get<std::string>();
            record.manifestSha256 = entry.at("manifest_sha256").get<std::string>();
            record.manifestSize = entry.at("manifest_size").get<std::uint64_t>();
            record.files = entry.at("files").get<std::uint64_t>();
            record.bytes = entry.at("bytes").get<std::uint64_t>();
            record.publishedAt = entry.at("published_at").get<std::int64_t>();
            // Optional fields default to false or empty, and replacedAt to 0, which means still
            // live or never replaced.
            record.replacedAt = entry.value("replaced_at", std::int64_t{0});
            record.legacy = entry.value("legacy_layout", false);
            record.staged = entry.value("staged", false);
            record.stagedConfig = entry.value("staged_config", std::string());
            record.stagedSignature = entry.value("staged_signature", std::string());
            record.stagedSigner = entry.value("staged_signer", std::string());
            records.push_back(std::move(record));
        }
    } catch (const std::exception& fault) {
        records.clear();
        error =
            fmt::format("the release history '{}' is damaged ({}); repair or remove it", file.string(), fault.what());
        return false;
    }
    return true;
}

// Writes every record in its current order through replaceTextFile. The signature and signer are
// written only when the release is staged and has a signature.
bool ReleaseHistory::save(const fs::path& cdnRoot, std::string& error) const {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ReleaseRecord& record : records) {
        nlohmann::ordered_json entry{{"version", record.version},
                                     {"manifest", record.manifest},
                                     {"manifest_sha256", record.manifestSha256},
                                     {"manifest_size", record.manifestSize},
                                     {"files", record.files},
                                     {"bytes", record.bytes},
                                     {"published_at", record.publishedAt},
                                     {"replaced_at", record.replacedAt}};
        if (record.legacy) entry["legacy_layout"] = true;
        if (record.staged) {
            entry["staged"] = true;
            entry["staged_config"] = record.stagedConfig;
            if (!record.stagedSignature.empty()) {
                entry["staged_signature"] = record.stagedSignature;
                entry["staged_signer"] = record.stagedSigner;
            }
        }
        list.push_back(std::move(entry));
    }
    const nlohmann::ordered_json document{{"format", kFormat}, {"releases", std::move(list)}};
    return replaceTextFile(historyFile(cdnRoot), document.dump(2) + "\n", error);
}

// The pointer is only good until records grows; markLive's push_back can invalidate it.
ReleaseRecord* ReleaseHistory::findByManifest(const std::string& manifest) {
    const auto it = std::find_if(records.begin(), records.end(),
                                 [&](const ReleaseRecord& record) { return record.manifest == manifest; });
    return it == records.end() ? nullptr : &*it;
}

// A version can appear more than once. The one published last wins, and with equal times the later
// in the list wins because of the >=.
const ReleaseRecord* ReleaseHistory::findByVersion(const std::string& version) const {
    const ReleaseRecord* found = nullptr;
    for (const ReleaseRecord& record : records) {
        if (record.version == version && (!found || record.publishedAt >= found->publishedAt)) found = &record;
    }
    return found;
}

void ReleaseHistory::markLive(const ReleaseRecord& live, std::int64_t now) {
    for (ReleaseRecord& record : records) {
        // Staged records are never stamped as replaced, and records already replaced keep their
        // first replacement time.
        if (record.manifest != live.manifest && record.replacedAt == 0 && !record.staged) record.replacedAt = now;
    }
    if (ReleaseRecord* known = findByManifest(live.manifest)) {
        // A known record takes all of live's fields except publishedAt, which keeps its first
        // value. It is then marked as live and no longer staged.
        const std::int64_t publishedAt = known->publishedAt;
        *known = live;
        known->publishedAt = publishedAt;
        known->replacedAt = 0;
        known->staged = false;
        known->stagedConfig.clear();
        known->stagedSignature.clear();
        known->stagedSigner.clear();
    } else {
        // An unknown release is appended with the same live, unstaged state.
        records.push_back(live);
        records.back().replacedAt = 0;
        records.back().staged = false;
        records.back().stagedConfig.clear();
        records.back().stagedSignature.clear();
        records.back().stagedSigner.clear();
    }
}

}  // namespace quenra::cdn
