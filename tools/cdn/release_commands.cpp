/*
 * Runs the operator's release commands on a CDN folder: list, re-sign, rollback, promote and
 * prune. Each command first resolves the folder with existingCdnRoot, and every command except
 * listing then takes a CdnLock named after itself. The commands read the history reconciled with
 * config.json and the manifests through historyWithLive. Making a release live goes through
 * switchConfiguration, which writes a fresh or re-signed configuration, or through
 * switchPresigned, which reuses the configuration signed at staging. Both write into a per-command
 * staging folder and call switchLiveConfig. Failures come back as an empty optional or false, with
 * the reason in `error`.
 */
#include "release_commands.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <map>
#include <set>
#include <system_error>

#include "cdn_files.h"
#include "cdn_layout.h"
#include "cdn_lock.h"
#include "history_rebuild.h"
#include "live_release.h"
#include "object_check.h"
#include "remote/configuration.h"
#include "remote/release_info.h"
#include "test_hook.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// fs::canonical fails for a missing path, so a missing folder and a plain file both give the same
// message. Callers get the resolved absolute path and build every later path from it.
std::optional<fs::path> existingCdnRoot(const fs::path& cdnDir, std::string& error) {
    std::error_code code;
    const fs::path root = fs::canonical(cdnDir, code);
    if (code || !fs::is_directory(root, code)) {
        error = fmt::format("the CDN folder '{}' does not exist or is not a folder", cdnDir.string());
        return std::nullopt;
    }
    return root;
}

// The history brought in line with config.json and the manifests in the folder.
bool historyWithLive(const fs::path& root, ReleaseHistory& history, std::optional<LoadedRelease>& live,
                     std::string& error, std::vector<UnlistedManifest>* unlisted = nullptr) {
    // `unlisted` is only filled when a pointer is given. Only prune passes one, since only prune
    // acts on manifests the history does not list.
    ReconciledHistory reconciled;
    if (!loadReconciledHistory(root, reconciled, error)) {
        return false;
    }
    history = std::move(reconciled.history);
    live = std::move(reconciled.live);
    if (unlisted) *unlisted = std::move(reconciled.unlisted);
    return true;
}

// Newest first; of two published in the same second, the one recorded later.
std::vector<ReleaseRecord> newestFirst(const std::vector<ReleaseRecord>& records) {
    // Reversing first puts the later-recorded of two equal times in front, and stable_sort keeps
    // that order. Example: history A(100), B(100), C(50) reverses to C, B, A and sorts to B, A, C.
    std::vector<ReleaseRecord> ordered(records.rbegin(), records.rend());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const ReleaseRecord& a, const ReleaseRecord& b) { return a.publishedAt > b.publishedAt; });
    return ordered;
}

// Makes `config` (naming `release`'s manifest) live, signed when `signing` asks for it.
std::optional<std::uint64_t> switchConfiguration(const fs::path& root, std::string_view command,
                                                 nlohmann::ordered_json config, const LoadedRelease& release,
                                                 const ReleaseSigning& signing, std::string& error) {
    // The kReleaseKey field is dropped before the text is dumped or signed, so whatever value
    // config.json held there never reaches the new configuration.
    config.erase(std::string(remote::kReleaseKey));
    std::string configText = config.dump(2) + "\n";
    std::string signatureText;
    // An unsigned switch answers serial 0; only a signed one replaces it with the serial the
    // signer chose.
    std::uint64_t serial = 0;
    std::optional<SigningIdentity> signer;
    if (signing.enabled()) {
        // When the patcher pins cannot be worked out, signing is skipped through the ternary and
        // `error` already holds pinsOf's reason.
        const std::optional<PatcherPins> pins = pinsOf(patcherFilesIn(root), error);
        std::optional<SignedConfiguration> signedConfig =
            pins ? signConfiguration(root, config, release.manifestSize, release.manifestSha256,
                                     liveReleaseSerial(root), *pins, signing, error)
                 : std::nullopt;
        if (!signedConfig) {
            return std::nullopt;
        }
        configText = std::move(signedConfig->configText);
        signatureText = std::move(signedConfig->signatureText);
        serial = signedConfig->serial;
        signer = std::move(signedConfig->identity);
    }
    std::string message;
    // The final text is parsed again, so the check covers the exact bytes that will go live,
    // signed or not.
    if (!remote::validateConfiguration(nlohmann::json::parse(configText), message)) {
        error = fmt::format("the patcher would refuse the configuration: {}", message);
        return std::nullopt;
    }
    // Each command stages under its own name. Creating the folder can fail, and then
    // switchLiveConfig is never called.
    const fs::path staging = stagingRootOf(root) / std::string(command);
    std::error_code code;
    fs::create_directories(staging, code);
    const bool switched = !code && switchLiveConfig(root, staging, configText, signatureText, error);
    // Cleanup runs whether or not the switch worked. fs::remove on the parent only succeeds when
    // it is empty, so other commands' staging folders are left alone.
    fs::remove_all(staging, code);
    fs::remove(staging.parent_path(), code);
    if (!switched) {
        return std::nullopt;
    }
    // The signer is recorded only after the configuration is live. A failure here still answers
    // nullopt, but the switch has already happened.
    if (signer && !recordSigningIdentity(root, *signer, error)) {
        error = fmt::format("the release is live, but who signed it was not recorded: {}", error);
        return std::nullopt;
    }
    return serial;
}

// Makes a staged release live with the configuration and signature made when it was staged, once
// they are shown to still hold.
bool switchPresigned(const fs::path& root, std::string_view command, const ReleaseRecord& staged,
                     const LoadedRelease& release, std::string& error) {
    // checkPresignedConfiguration ties the stored text, signature and signer to this manifest's
    // size and hash. After that it follows the same validate, stage, switch and clean-up path as
    // switchConfiguration. The signer is always recorded, since a presigned configuration always
    // carries one.
    const std::optional<SignedConfiguration> signedConfig =
        checkPresignedConfiguration(root, staged.stagedConfig, staged.stagedSignature, staged.stagedSigner,
                                    release.manifestSize, release.manifestSha256, error);
    if (!signedConfig) {
        return false;
    }
    std::string message;
    if (!remote::validateConfiguration(nlohmann::json::parse(signedConfig->configText), message)) {
        error = fmt::format("the patcher would refuse the configuration: {}", message);
        return false;
    }
    const fs::path staging = stagingRootOf(root) / std::string(command);
    std::error_code code;
    fs::create_directories(staging, code);
    const bool switched =
        !code && switchLiveConfig(root, staging, signedConfig->configText, signedConfig->signatureText, error);
    fs::remove_all(staging, code);
    fs::remove(staging.parent_path(), code);
    if (!switched) {
        return false;
    }
    if (!recordSigningIdentity(root, signedConfig->identity, error)) {
        error = fmt::format("the release is live, but who signed it was not recorded: {}", error);
        return false;
    }
    return true;
}

}  // namespace

// Keeps the live manifest_file as config.json names it now, and only produces a fresh
// configuration, signed when `signing` is enabled.
std::optional<std::uint64_t> resignRelease(const fs::path& cdnDir, const ReleaseSigning& signing, std::string& error) {
    const std::optional<fs::path> root = existingCdnRoot(cdnDir, error);
    CdnLock lock;
    if (!root || !lock.acquire(*root, "resign", error)) {
        return std::nullopt;
    }
    const std::optional<LoadedRelease> live = loadLiveRelease(*root, error);
    if (!live) {
        // An empty error means there is no live release, as opposed to a live release that could
        // not be read.
        if (error.empty()) error = "the CDN folder has no live release to sign";
        return std::nullopt;
    }
    std::optional<nlohmann::ordered_json> config = readJsonObject(*root / layout::kConfigName, error);
    if (!config) {
        return std::nullopt;
    }
    return switchConfiguration(*root, "resign", std::move(*config), *live, signing, error);
}

// Takes no lock and writes nothing.
std::optional<ReleaseListing> listReleases(const fs::path& cdnDir, std::string& error) {
    const std::optional<fs::path> root = existingCdnRoot(cdnDir, error);
    ReleaseHistory history;
    std::optional<LoadedRelease> live;
    if (!root || !historyWithLive(*root, history, live, error)) {
        return std::nullopt;
    }
    ReleaseListing listing;
    listing.releases = newestFirst(history.records);
    // liveManifest stays empty when the reconciled history has no readable live release.
    if (live) listing.liveManifest = live->manifestName;
    return listing;
}

namespace {

// Makes a kept release live in one step: rollback for one that was live before, promote for a staged one.
std::optional<ReleaseRecord> makeReleaseLive(const fs::path& cdnDir, const std::string& wantedText,
                                             const ReleaseSigning& signing, const std::string& command,
                                             std::string& error) {
    // The checks run in order: resolve the wanted release, check signing, check the command fits,
    // check it is not live already, check the manifest bytes are unchanged, check completeness,
    // then read changed objects back. Only after all of these is the configuration switched and
    // the history written.
    const std::optional<fs::path> root = existingCdnRoot(cdnDir, error);
    CdnLock lock;
    if (!root || !lock.acquire(*root, command, error)) {
        return std::nullopt;
    }
    ReleaseHistory history;
    std::optional<LoadedRelease> live;
    if (!historyWithLive(*root, history, live, error)) {
        return std::nullopt;
    }
    // findRelease accepts either a manifest name or a version. On no match or an ambiguous one it
    // leaves its reason in `error`.
    const ReleaseRecord* wanted = findRelease(history, wantedText, error);
    if (!wanted) {
        return std::nullopt;
    }
    // A release signed when it was staged goes live with that signature, unless a key is given.
    const bool presigned = wanted->staged && !wanted->stagedSignature.empty() && !signing.enabled();
    // Any switch that signs anew or writes unsigned must first pass checkSigningContinues with the
    // signing it was given.
    if (!presigned && !checkSigningContinues(*root, signing, error)) {
        return std::nullopt;
    }
    const std::string version = wanted->version;
    // Only promote insists on a staged record. Rollback accepts staged records too.
    if (command == "promote" && !wanted->staged) {
        error = fmt::format("release {} ({}) was not staged with publish --stage; rollback makes a release live again",
                            version, wanted->manifest);
        return std::nullopt;
    }
    if (live && live->manifestName == wanted->manifest) {
        error = fmt::format("release {} is live already", version);
        return std::nullopt;
    }
    const std::optional<LoadedRelease> target = loadRelease(*root, wanted->manifest, error);
    if (!target) {
        return std::nullopt;
    }
    // The recorded hash catches a manifest rewritten since it was published under this name.
    if (target->manifestSha256 != wanted->manifestSha256) {
        error = fmt::format("the manifest '{}' no longer holds the bytes release {} was published with",
                            wanted->manifest, version);
        return std::nullopt;
    }
    if (!releaseIsComplete(*root, *target, error)) {
        error += "; it cannot be made live again";
        return std::nullopt;
    }
    // Objects written after the history's latest event were changed outside the tool: read them.
    const std::int64_t trustedUntil = newestTimeOf(history);
    // Example: if the newest history event is at 1000, an object written at 900 is skipped and one
    // written at 1200 is read back. An object whose time cannot be read is always read back.
    for (const patch::ManifestFile& file : target->manifest.files) {
        const std::optional<std::int64_t> written = fileTimeSeconds(*root / cdnObjectOf(file));
        if (written && *written <= trustedUntil) continue;
        if (const std::string problem = checkPublishedFile(*root, file); !problem.empty()) {
            error = fmt::format("'{}' of release {} ({}): {}; it cannot be made live again (publish --repair with "
                                "its build rewrites it)",
                                cdnObjectOf(file), version, util::genericText(file.localPath), problem);
            return std::nullopt;
        }
    }
    // A staged release goes live with the configuration it was staged with; any other with
    // config.json as it is now.
    std::optional<nlohmann::ordered_json> config =
        wanted->staged ? parseJsonText(wanted->stagedConfig, "the staged configuration", error)
                       : readJsonObject(*root / layout::kConfigName, error);
    if (!config) {
        return std::nullopt;
    }
    if (presigned) {
        // Its signed bytes are made live exactly, so they must already name this manifest.
        if (config->value("manifest_file", std::string()) != wanted->manifest) {
            error = fmt::format("the staged configuration of release {} names another manifest", version);
            return std::nullopt;
        }
        if (!switchPresigned(*root, command, *wanted, *target, error)) {
            return std::nullopt;
        }
    } else {
        (*config)["manifest_file"] = wanted->manifest;
        if (!switchConfiguration(*root, command, std::move(*config), *target, signing, error)) {
            return std::nullopt;
        }
    }
    // A copy is taken because markLive rewrites the entry `wanted` points to, clearing its staged
    // fields, and may append to the records. The copy keeps the record as it was found, and that
    // is what is returned.
    const ReleaseRecord record = *wanted;
    // The history is written only after the switch. If writing fails, the release is live but its
    // history is stale, and the message says so.
    history.markLive(record, secondsNow());
    if (!history.save(*root, error)) {
        error = fmt::format("release {} is live, but the history was not written: {}", version, error);
        return std::nullopt;
    }
    return record;
}

}  // namespace

// The command name picks the lock name and the staging folder, and it turns off the staged-only
// check.
std::optional<ReleaseRecord> rollbackRelease(const fs::path& cdnDir, const std::string& wanted,
                                             const ReleaseSigning& signing, std::string& error) {
    return makeReleaseLive(cdnDir, wanted, signing, "rollback", error);
}

// Passing "promote" makes makeReleaseLive refuse records that were not staged.
std::optional<ReleaseRecord> promoteRelease(const fs::path& cdnDir, const std::string& wanted,
                                            const ReleaseSigning& signing, std::string& error) {
    return makeReleaseLive(cdnDir, wanted, signing, "promote", error);
}

std::optional<PruneSummary> pruneReleases(const fs::path& cdnDir, const PruneRequest& request, std::string& error) {
    const std::optional<fs::path> root = existingCdnRoot(cdnDir, error);
    CdnLock lock;
    if (!root || !lock.acquire(*root, "prune", error)) {
        return std::nullopt;
    }
    ReleaseHistory history;
    std::optional<LoadedRelease> live;
    std::vector<UnlistedManifest> unlisted;
    if (!historyWithLive(*root, history, live, error, &unlisted)) {
        return std::nullopt;
    }
    // Without a readable live release nothing is kept for certain, so prune stops before changing
    // anything.
    if (!live) {
        error = "config.json names no release that can be read; nothing was removed";
        return std::nullopt;
    }
    // The grace is clamped to between 0 and the ten-year maximum. A negative grace becomes 0, and
    // then withinGrace is never true.
    const std::int64_t grace = std::clamp<std::int64_t>(request.graceSeconds, 0, kMaximumGraceMinutes * 60);
    const std::int64_t now = secondsNow();
    // A time of 0 means never, for example a release that was never replaced, and never counts as
    // within the grace.
    const auto withinGrace = [&](std::int64_t at) { return at != 0 && now - at < grace; };
    // Whole minutes only: 5400 seconds shows as "90 minute(s)" and 30 seconds as "0 minute(s)".
    const std::string graceText = fmt::format("{} minute(s)", grace / 60);
    PruneSummary summary;
    summary.dryRun = request.dryRun;

    // Newest first. Kept regardless of --keep: the live one, those replaced within the grace, and
    // those whose manifest was written within it (a file time is all a lost history leaves).
    const std::vector<ReleaseRecord> ordered = newestFirst(history.records);
    std::vector<ReleaseRecord> kept;
    std::vector<ReleaseRecord> dropped;
    // The first matching reason wins: live, staged, within `keep`, replaced within the grace,
    // manifest written within the grace. The index counts every record, so a live or staged
    // release among the newest uses up one of the `keep` places.
    for (std::size_t index = 0; index < ordered.size(); ++index) {
        const ReleaseRecord& record = ordered[index];
        // The fields are version, manifest, kept and listed, with the reason filled in below.
        PruneAccount account{record.version, record.manifest, true, true, {}};
        const std::optional<std::int64_t> written = fileTimeSeconds(*root / record.manifest);
        if (record.manifest == live->manifestName) {
            account.reason = "live";
        } else if (record.staged) {
            account.reason = "staged, waiting for promote";
        } else if (index < request.keep) {
            account.reason = fmt::format("one of the {} newest", request.keep);
        } else if (withinGrace(record.replacedAt)) {
            account.reason = fmt::format("replaced {}, less than {} ago", formatTime(record.replacedAt), graceText);
        } else if (written && withinGrace(*written)) {
            account.reason = fmt::format("its manifest was written {}, less than {} ago", formatTime(*written),
                                         graceText);
        } else {
            account.kept = false;
            account.reason = fmt::format("replaced {}, more than {} ago, and not one of the {} newest",
                                         formatTime(record.replacedAt), graceText, request.keep);
        }
        (account.kept ? kept : dropped).push_back(record);
        if (!account.kept) summary.droppedReleases.push_back(record.version);
        summary.accounts.push_back(std::move(account));
    }

    // What the kept releases name. One that cannot be read stops the prune: its needs are unknown.
    std::set<std::string> needed;
    const auto addNeeds = [&](const LoadedRelease& release) {
        needed.insert(release.manifestName);
        for (const patch::ManifestFile& file : release.manifest.files) {
            needed.insert(cdnObjectOf(file));
            if (!file.chunkIndexPath.empty()) needed.insert(util::genericText(file.chunkIndexPath));
        }
    };
    // Everything read so far has only been gathered in memory, so stopping here leaves the folder
    // untouched.
    for (const ReleaseRecord& record : kept) {
        const std::optional<LoadedRelease> release = loadRelease(*root, record.manifest, error);
        if (!release) {
            error = fmt::format("kept release {}: {}; nothing was removed", record.version, error);
            return std::nullopt;
        }
        addNeeds(*release);
    }
    // Manifests of publishes that never went live: what they name stays for the grace period (the
    // publish may have been stopped just before its switch), then they go with what only they name.
    std::map<std::string, std::string> namedBy;
    std::vector<std::string> leftoverManifests;
    for (const UnlistedManifest& manifest : unlisted) {
        // These accounts are unlisted (listed false), and kept only within the grace. Their
        // version is empty when the manifest could not be read.
        PruneAccount account{manifest.release ? manifest.release->manifest.version : std::string(), manifest.name,
                             withinGrace(manifest.writtenAt), false, {}};
        if (account.kept) {
            account.reason = fmt::format("left by a publish that did not go live, written {}, less than {} ago",
                                         formatTime(manifest.writtenAt), graceText);
            if (manifest.release) addNeeds(*manifest.release);
            needed.insert(manifest.name);
        } else {
            account.reason =
                fmt::format("left by a publish that did not go live, written {}", formatTime(manifest.writtenAt));
            leftoverManifests.push_back(manifest.name);
            // emplace never overwrites, so when several leftover manifests name one file, the
            // first one wins. Dropped releases below use [] and take over the label.
            namedBy.emplace(manifest.name, manifest.name);
            if (manifest.release) {
                for (const patch::ManifestFile& file : manifest.release->manifest.files) {
                    namedBy.emplace(cdnObjectOf(file), manifest.name);
                    if (!file.chunkIndexPath.empty()) {
                        namedBy.emplace(util::genericText(file.chunkIndexPath), manifest.name);
                    }
                }
            }
        }
        summary.accounts.push_back(std::move(account));
    }
    // namedBy only labels what is removed; `needed` alone decides removal. A dropped release whose
    // manifest cannot be read still loses its unneeded files, just without a label.
    for (const ReleaseRecord& record : dropped) {
        std::string ignored;
        if (const std::optional<LoadedRelease> release = loadRelease(*root, record.manifest, ignored)) {
            for (const patch::ManifestFile& file : release->manifest.files) {
                namedBy[cdnObjectOf(file)] = record.version;
                if (!file.chunkIndexPath.empty()) namedBy[util::genericText(file.chunkIndexPath)] = record.version;
            }
        }
        namedBy[record.manifest] = record.version;
    }

    // The history first: a prune stopped half-way leaves unnamed files behind, never a named one missing.
    if (!request.dryRun) {
        // The records keep their history order and are matched to `kept` by manifest. A dry run
        // writes no history.
        ReleaseHistory pruned;
        for (const ReleaseRecord& record : history.records) {
            if (std::any_of(kept.begin(), kept.end(),
                            [&](const ReleaseRecord& k) { return k.manifest == record.manifest; })) {
                pruned.records.push_back(record);
            }
        }
        if (!pruned.save(*root, error)) {
            return std::nullopt;
        }
    }
    // Names are compared with `needed` as paths relative to the root in generic form. A dry run
    // counts a name when anything exists there, with symlink_status so a dangling link still
    // counts. A real run counts only what fs::remove actually deleted.
    auto removeFile = [&](const fs::path& path, const std::string& name) {
        if (needed.count(name) != 0) return;
        std::error_code code;
        const std::uintmax_t size = fs::file_size(path, code);
        if (request.dryRun ? fs::exists(fs::symlink_status(path, code)) : fs::remove(path, code)) {
            ++summary.removedFiles;
            summary.removedBytes += code ? 0 : size;
            const auto owner = namedBy.find(name);
            summary.removed.push_back({name, code ? 0 : size, owner == namedBy.end() ? std::string() : owner->second});
            if (!request.dryRun) testHookStep("pruned");
        }
    };
    // Manifests go first, then the walk over the three data folders.
    for (const ReleaseRecord& record : dropped) removeFile(*root / record.manifest, record.manifest);
    for (const std::string& name : leftoverManifests) removeFile(*root / name, name);
    for (std::string_view folder : {layout::kObjectsFolder, layout::kIndexesFolder, layout::kLegacyFilesFolder}) {
        std::error_code code;
        std::vector<fs::path> files;
        // The whole folder is listed before anything is removed, so removals cannot disturb the
        // iteration. Sorting makes the order of the removal report stable. A walk error ends the
        // listing quietly.
        for (auto it = fs::recursive_directory_iterator(*root / folder, code);
             !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
            if (it->is_regular_file(code) || it->is_symlink(code)) files.push_back(it->path());
        }
        std::sort(files.begin(), files.end());
        for (const fs::path& file : files) removeFile(file, file.lexically_relative(*root).generic_string());
        if (request.dryRun) continue;
        // Folders left empty go too, deepest first.
        std::vector<fs::path> folders;
        for (auto it = fs::recursive_directory_iterator(*root / folder, code);
             !code && it != fs::recursive_directory_iterator(); it.increment(code)) {
            if (it->is_directory(code)) folders.push_back(it->path());
        }
        // In reverse order a child such as objects/ab/cd comes before objects/ab, so a parent can
        // become empty before its own turn. The top folder is added last.
        std::sort(folders.rbegin(), folders.rend());
        folders.push_back(*root / folder);
        for (const fs::path& empty : folders) {
            // Only folders that are still directories and are empty are removed; anything with
            // content stays.
            if (fs::is_directory(empty, code) && fs::is_empty(empty, code)) fs::remove(empty, code);
        }
    }
    return summary;
}

}  // namespace quenra::cdn
