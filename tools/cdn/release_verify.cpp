/*
 * Reads back the releases named in the reconciled history, as a player would. verifyReleases
 * resolves the folder and loads the history. It picks every release, one named release, or the
 * live one. Each chosen manifest is loaded and its SHA-256 compared with the recorded one. All
 * manifest entries then go to one checkPublishedFiles call, and each problem found is attached to
 * the release that owns the entry.
 */
#include "release_verify.h"

#include <fmt/format.h>

#include <algorithm>

#include "history_rebuild.h"
#include "live_release.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;

// An empty report also counts as ok, because all_of holds for an empty range.
bool VerifyReport::ok() const {
    return std::all_of(releases.begin(), releases.end(), [](const VerifiedRelease& release) { return release.ok(); });
}

std::optional<VerifyReport> verifyReleases(const fs::path& cdnDir, const VerifyRequest& request, std::string& error) {
    std::error_code code;
    // canonical fails for a path that does not exist, so this one test covers both a missing
    // folder and a path that is not a folder.
    const fs::path root = fs::canonical(cdnDir, code);
    if (code || !fs::is_directory(root, code)) {
        error = fmt::format("the CDN folder '{}' does not exist or is not a folder", cdnDir.string());
        return std::nullopt;
    }
    ReconciledHistory reconciled;
    if (!loadReconciledHistory(root, reconciled, error)) {
        return std::nullopt;
    }
    const std::string liveName = reconciled.live ? reconciled.live->manifestName : std::string();
    std::vector<ReleaseRecord> chosen;
    if (request.all) {
        // History records are kept oldest first, so this reverse copy reports the newest release
        // first.
        chosen.assign(reconciled.history.records.rbegin(), reconciled.history.records.rend());
    } else if (!request.release.empty()) {
        const ReleaseRecord* found = findRelease(reconciled.history, request.release, error);
        if (!found) return std::nullopt;
        chosen.push_back(*found);
    } else {
        // By default the live release is checked. It fails when config.json names no manifest or
        // when the history has no record of that manifest.
        const ReleaseRecord* found = liveName.empty() ? nullptr : reconciled.history.findByManifest(liveName);
        if (!found) {
            error = "config.json names no release that can be read; name one with --release";
            return std::nullopt;
        }
        chosen.push_back(*found);
    }

    VerifyReport report;
    std::vector<LoadedRelease> loaded;
    std::vector<const patch::ManifestFile*> entries;
    std::vector<std::size_t> ownerOf;
    loaded.reserve(chosen.size());
    for (const ReleaseRecord& record : chosen) {
        VerifiedRelease verified{record.version, record.manifest, record.manifest == liveName, 0, {}, {}};
        std::string problem;
        std::optional<LoadedRelease> release = loadRelease(root, record.manifest, problem);
        if (!release) {
            verified.manifestProblem = problem;
        } else if (!record.manifestSha256.empty() && release->manifestSha256 != record.manifestSha256) {
            verified.manifestProblem = "the manifest no longer holds the bytes it was published with";
        }
        report.releases.push_back(std::move(verified));
        if (release) {
            // `loaded` was reserved for every chosen release, so it never reallocates, and the
            // entry pointers taken into its manifests stay valid.
            loaded.push_back(std::move(*release));
            report.releases.back().files = loaded.back().manifest.files.size();
            for (const patch::ManifestFile& file : loaded.back().manifest.files) {
                entries.push_back(&file);
                // ownerOf runs parallel to entries: for each entry it holds the index of its
                // release in report.releases, which the fault loop below uses.
                ownerOf.push_back(report.releases.size() - 1);
            }
        }
    }
    // One call checks the entries of all chosen releases. `problems` is parallel to `entries`, and
    // an empty string there means the object was fine.
    const std::vector<std::string> problems = checkPublishedFiles(root, entries, report.bytesRead);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!problems[i].empty()) {
            report.releases[ownerOf[i]].faults.push_back(
                {cdnObjectOf(*entries[i]), util::genericText(entries[i]->localPath), problems[i]});
        }
    }
    return report;
}

}  // namespace quenra::cdn
