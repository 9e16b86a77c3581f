/*
 * Rebuilds the release history from what lies on disk. The stored history is loaded first. If the
 * release config.json names is missing from it, that release is added. Manifests found on disk but
 * absent from the history are added when there was no history file, and otherwise only reported as
 * unlisted. The records are then sorted oldest first, and every record except the live one is
 * given a replacement time. File modification times, read through fileTimeSeconds, stand in for
 * publish and switch times; findRelease and newestTimeOf then answer questions about the
 * reconciled history.
 */
#include "history_rebuild.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <system_error>

#include "cdn_layout.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// Manifests the tool may have written: everything below manifests/ and the older tool's manifest.json.
std::vector<std::string> manifestNamesIn(const fs::path& root) {
    // Every call below takes an error_code, so a missing manifests folder or an unreadable entry
    // ends the walk instead of throwing; the names gathered so far are still returned.
    std::vector<std::string> names;
    std::error_code code;
    // The loop condition checks the code first, so an increment that fails stops the walk at once
    // rather than dereferencing a broken iterator.
    for (auto it = fs::recursive_directory_iterator(root / layout::kManifestsFolder, code);
         !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
        if (it->is_regular_file(code)) names.push_back(it->path().lexically_relative(root).generic_string());
    }
    // is_regular_file with an error code yields false when the check fails, so an unreadable
    // manifest.json is simply left out.
    if (fs::is_regular_file(root / "manifest.json", code)) names.emplace_back("manifest.json");
    // Sorted by name so that the unlisted list, and records added while rebuilding, come out in
    // the same order on every run before the time sort.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Converts the file clock to the system clock before counting seconds since the epoch, so the
// value can be compared with secondsNow and with stored record times; any failure gives nullopt
// and each caller picks its own fallback through value_or.
std::optional<std::int64_t> fileTimeSeconds(const fs::path& path) {
    std::error_code code;
    const auto written = fs::last_write_time(path, code);
    if (code) return std::nullopt;
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(written).time_since_epoch())
        .count();
}

bool loadReconciledHistory(const fs::path& root, ReconciledHistory& result, std::string& error) {
    ReleaseHistory& history = result.history;
    // Only a failed load stops the reconciliation; everything after this point repairs the history
    // instead of refusing it.
    if (!history.load(root, error)) {
        return false;
    }
    std::error_code code;
    // Whether a history file existed decides below whether unlisted manifests become releases or
    // are only reported.
    result.rebuilt = !fs::exists(root / layout::kToolFolder / layout::kHistoryName, code);
    std::string liveError;
    // The live release's load error is dropped: without a readable live release, result.live stays
    // empty, no live record is added, and every record is treated as not live.
    result.live = loadLiveRelease(root, liveError);
    const std::int64_t now = secondsNow();
    // The last switch happened when config.json was written; never later than now.
    const std::int64_t switchedAt = std::min(fileTimeSeconds(root / layout::kConfigName).value_or(now), now);
    // The live release is missing from the history, as after a command killed between the config
    // switch and the history write.
    if (result.live && !history.findByManifest(result.live->manifestName)) {
        // A release cannot have been published after it went live, so its time is capped at
        // switchedAt; e.g. a manifest time of 1000 and a config time of 900 give 900. An
        // unreadable manifest time falls back to switchedAt itself.
        const std::int64_t publishedAt = fileTimeSeconds(root / result.live->manifestName).value_or(switchedAt);
        history.records.push_back(recordOf(*result.live, std::min(publishedAt, switchedAt)));
    }

    // Includes the live record just appended, so the live manifest is not also reported as
    // unlisted.
    std::set<std::string> listed;
    for (const ReleaseRecord& record : history.records) listed.insert(record.manifest);
    for (const std::string& name : manifestNamesIn(root)) {
        if (listed.count(name) != 0 || name == layout::kConfigName) continue;
        // An unreadable file time falls back to now, the newest time possible, so such a manifest
        // sorts last.
        UnlistedManifest manifest{name, fileTimeSeconds(root / name).value_or(now), std::nullopt};
        std::string ignored;
        // The load error is discarded; an unreadable manifest keeps an empty release and always
        // ends in the unlisted list, even while rebuilding.
        manifest.release = loadRelease(root, name, ignored);
        if (result.rebuilt && manifest.release) {
            // Without a history, nothing tells a leftover from a release that was live: kept as a release.
            history.records.push_back(recordOf(*manifest.release, manifest.writtenAt));
        } else {
            // With a history file present, a manifest the history lacks is never added to it, only
            // reported, because it may be a leftover from a publish killed before its switch.
            result.unlisted.push_back(std::move(manifest));
        }
    }
    // Oldest first; file times of one second are told apart by version, which counted up.
    std::stable_sort(history.records.begin(), history.records.end(),
                     [&](const ReleaseRecord& a, const ReleaseRecord& b) {
                         // Oldest publish time first; e.g. records published at 300, 100 and 200
                         // end up as 100, 200, 300.
                         if (a.publishedAt != b.publishedAt) return a.publishedAt < b.publishedAt;
                         // Equal times are ordered by version only while rebuilding; otherwise the
                         // comparator says "not less", so stable_sort keeps the order the history
                         // already had.
                         return result.rebuilt && compareVersions(a.version, b.version) < 0;
                     });

    // The live record is forced to be neither replaced nor staged, even if the stored history said
    // otherwise. Any other record that still has no replacement time and is not staged gets
    // max(switchedAt, publishedAt); e.g. published 2000 with a config time of 1500 gives 2000, so
    // a replacement time never comes before its own publish time.
    for (ReleaseRecord& record : history.records) {
        const bool isLive = result.live && record.manifest == result.live->manifestName;
        if (isLive) {
            record.replacedAt = 0;
            record.staged = false;
        } else if (record.replacedAt == 0 && !record.staged) {
            record.replacedAt = std::max(switchedAt, record.publishedAt);
        }
    }
    return true;
}

// The one release that `wanted` names: a manifest name, else a version held by one release only.
std::int64_t newestTimeOf(const ReleaseHistory& history) {
    // Scans publish and replacement times alike; an empty history gives 0.
    std::int64_t newest = 0;
    for (const ReleaseRecord& record : history.records)
        newest = std::max({newest, record.publishedAt, record.replacedAt});
    return newest;
}

// An exact manifest name returns immediately, even when an earlier record with that version was
// already collected; versions are only gathered, so ambiguity is judged after the whole scan.
const ReleaseRecord* findRelease(const ReleaseHistory& history, const std::string& wanted, std::string& error) {
    std::vector<const ReleaseRecord*> matches;
    for (const ReleaseRecord& record : history.records) {
        if (record.manifest == wanted) return &record;
        if (record.version == wanted) matches.push_back(&record);
    }
    if (matches.empty()) {
        error = fmt::format(
            "no kept release has the version '{}', nor a manifest of that name (see quenra-cdn releases)", wanted);
        return nullptr;
    }
    // E.g. two records with version "5" produce an error listing both manifest names, and the
    // caller must repeat the request with one of those names.
    if (matches.size() > 1) {
        std::vector<std::string> names;
        for (const ReleaseRecord* record : matches) names.push_back(record->manifest);
        error = fmt::format("{} releases have the version '{}'; name the one you mean by its manifest: {}",
                            matches.size(), wanted, fmt::join(names, ", "));
        return nullptr;
    }
    return matches.front();
}

}  // namespace quenra::cdn
