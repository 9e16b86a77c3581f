// quenra-cdn: the operator's tool. Publishes a game build as the CDN tree the patcher reads,
// makes and uses the key that signs patcher executables, checks an installed game against the
// published build, and serves a CDN tree over HTTPS on this machine for trying it out.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "app/version.h"
#include "install_check.h"
#include "progress_reporter.h"
#include "publisher.h"
#include "release_commands.h"
#include "release_verify.h"
#include "s3_push.h"
#include "signing_keys.h"
#include "static_server.h"
#include "update/signature_trailer.h"

namespace {

namespace cdn = quenra::cdn;
namespace fs = std::filesystem;

// Exit statuses: 0 done, 1 refused or failed, 2 wrong usage (check-signature has its own).
constexpr int kExitUsage = 2;

// Every failure message goes to stderr. With json set, a {"error": ...} document also goes to
// stdout, so a script that reads stdout still gets one JSON value. The return value is always 1,
// the tool's exit status for a refused or failed command.
int fail(std::string_view command, std::string_view error, bool json = false) {
    if (json) {
        fmt::print("{}\n", nlohmann::json{{"error", std::string(error)}}.dump());
    }
    fmt::print(stderr, "quenra-cdn {}: {}\n", command, error);
    return 1;
}

// Each change becomes an object with path, size and previous_size; an empty list still gives an
// empty JSON array, not null.
nlohmann::json changesJson(const std::vector<cdn::FileChange>& changes) {
    nlohmann::json list = nlohmann::json::array();
    for (const cdn::FileChange& change : changes) {
        list.push_back({{"path", change.path}, {"size", change.size}, {"previous_size", change.previousSize}});
    }
    return list;
}

// Adds up change.size, the new size for an added or changed file and the size of the file being
// dropped for a removed one; e.g. changes of 10 and 20 bytes give 30.
std::uint64_t bytesOf(const std::vector<cdn::FileChange>& changes) {
    std::uint64_t bytes = 0;
    for (const cdn::FileChange& change : changes) bytes += change.size;
    return bytes;
}

// Any text other than the three named styles, including "auto", falls back to detecting a style;
// the --progress checks limit the input to these four words.
cdn::ProgressStyle progressStyleFrom(const std::string& text) {
    if (text == "bar") return cdn::ProgressStyle::Bar;
    if (text == "lines") return cdn::ProgressStyle::Lines;
    if (text == "none") return cdn::ProgressStyle::Silent;
    return cdn::detectProgressStyle();
}

int runPublish(const cdn::PublishRequest& request, const std::string& progressText, bool json) {
    // With JSON output and the default "auto" style, progress is turned off so that only the JSON
    // document reaches the output; a style given explicitly is still honoured with --json.
    cdn::ProgressReporter progress(json && progressText == "auto" ? cdn::ProgressStyle::Silent
                                                                  : progressStyleFrom(progressText));
    std::string error;
    const auto summary = cdn::publishBuild(request, progress, error);
    if (!summary) {
        return fail("publish", error, json);
    }
    // Warnings are printed to stderr before the JSON check, so they appear in both modes; the JSON
    // document also carries them.
    for (const std::string& warning : summary->warnings) {
        fmt::print(stderr, "quenra-cdn publish: warning: {}\n", warning);
    }
    const std::uint64_t playerBytes = summary->playerFetchBytes;
    // An empty previous version reads "no release" in the text lines; the JSON field keeps the
    // empty string.
    const std::string previous =
        summary->previousVersion.empty() ? std::string("no release") : summary->previousVersion;
    if (json) {
        const nlohmann::json document{{"dry_run", summary->dryRun},
                                      {"staged", summary->staged},
                                      {"version", summary->version},
                                      {"previous_version", summary->previousVersion},
                                      {"manifest", summary->manifestName},
                                      {"files", summary->files},
                                      {"bytes", summary->totalBytes},
                                      {"copied", summary->copied},
                                      {"copied_bytes", summary->copiedBytes},
                                      {"reused", summary->reused},
                                      {"repaired", summary->repaired},
                                      {"unread", summary->unread},
                                      {"added", changesJson(summary->added)},
                                      {"changed", changesJson(summary->changed)},
                                      {"removed", changesJson(summary->removed)},
                                      {"player_download_bytes", playerBytes},
                                      {"player_whole_file_bytes", summary->playerWholeFileBytes},
                                      {"chunk_indexes_written", summary->indexesWritten},
                                      {"serial", summary->serial},
                                      {"warnings", summary->warnings}};
        fmt::print("{}\n", document.dump(2));
        return 0;
    }
    // A dry run lists each added, changed and removed file, then one summary line, and returns
    // before the "published" text, since nothing was written.
    if (summary->dryRun) {
        for (const auto& change : summary->added)
            fmt::print("would add {} ({})\n", change.path, cdn::formatBytes(change.size));
        for (const auto& change : summary->changed) {
            fmt::print("would change {} ({} -> {})\n", change.path, cdn::formatBytes(change.previousSize),
                       cdn::formatBytes(change.size));
        }
        for (const auto& change : summary->removed) {
            fmt::print("would remove {} ({})\n", change.path, cdn::formatBytes(change.size));
        }
        fmt::print(
            "dry run, nothing written: version {} would have {} file(s), {}; {} added ({}), {} changed ({}), "
            "{} removed ({}); a player on {} would download {} ({} as whole files)\n",
            summary->version, summary->files, cdn::formatBytes(summary->totalBytes), summary->added.size(),
            cdn::formatBytes(bytesOf(summary->added)), summary->changed.size(),
            cdn::formatBytes(bytesOf(summary->changed)), summary->removed.size(),
            cdn::formatBytes(bytesOf(summary->removed)),
            previous, cdn::formatBytes(playerBytes), cdn::formatBytes(summary->playerWholeFileBytes));
        return 0;
    }
    // The same line serves a staged and a published release; only the first word differs.
    fmt::print(
        "{} {} file(s), {}, as manifest '{}' version {}: {} copied ({}), {} reused, {} removed since "
        "the previous release\n",
        summary->staged ? "staged" : "published", summary->files, cdn::formatBytes(summary->totalBytes),
        summary->manifestName, summary->version, summary->copied,
        cdn::formatBytes(summary->copiedBytes), summary->reused, summary->removed.size());
    // A staged release is written but not live; the hint names the exact promote command, with
    // this folder and version, that makes it live.
    if (summary->staged) {
        fmt::print("not live yet: quenra-cdn promote {} {} makes it live\n", request.cdnDir.string(), summary->version);
    }
    if (summary->repaired != 0) {
        fmt::print("{} damaged object(s) rewritten from the build\n", summary->repaired);
    }
    fmt::print("a player on {} downloads {} ({} as whole files); {} chunk index(es) written\n", previous,
               cdn::formatBytes(playerBytes), cdn::formatBytes(summary->playerWholeFileBytes),
               summary->indexesWritten);
    // A serial of 0 means the release was not signed, so no signing line is printed.
    if (summary->serial != 0) {
        fmt::print("signed as release serial {} ({})\n", summary->serial, cdn::kSignatureName);
    }
    return 0;
}

int runReleases(const fs::path& cdnDir, bool json) {
    std::string error;
    const auto listing = cdn::listReleases(cdnDir, error);
    if (!listing) {
        return fail("releases", error, json);
    }
    if (json) {
        nlohmann::json list = nlohmann::json::array();
        for (const cdn::ReleaseRecord& record : listing->releases) {
            // "live" is computed by comparing manifest names with the listing's live manifest, not
            // read from the record, so only one record can show as live.
            list.push_back({{"version", record.version},
                            {"live", record.manifest == listing->liveManifest},
                            {"staged", record.staged},
                            {"manifest", record.manifest},
                            {"manifest_sha256", record.manifestSha256},
                            {"manifest_size", record.manifestSize},
                            {"files", record.files},
                            {"bytes", record.bytes},
                            {"published_at", record.publishedAt},
                            {"replaced_at", record.replacedAt}});
        }
        fmt::print("{}\n", nlohmann::json{{"releases", list}}.dump(2));
        return 0;
    }
    if (listing->releases.empty()) {
        fmt::print("no release yet\n");
    }
    for (const cdn::ReleaseRecord& record : listing->releases) {
        // The status column shows "live" before "staged" and is blank for a release that is only
        // kept; the manifest name comes last because it may be long.
        fmt::print("{:<12} {:<6} published {}  {} file(s), {}  {}\n", record.version,
                   record.manifest == listing->liveManifest ? "live" : (record.staged ? "staged" : ""),
                   cdn::formatTime(record.publishedAt),
                   record.files, cdn::formatBytes(record.bytes), record.manifest);
    }
    return 0;
}

// The bucket that rollback and resign switch too, after the folder: empty target for none.
struct RemoteSwitch {
    std::string target;
    // Passed on to push unchanged; when empty, push's own default applies.
    std::string endpoint;
    std::string region;
};

// TARGET is a positional option and not required, so rollback and resign work on the folder alone
// when it is left out.
void addRemoteSwitchOptions(CLI::App* command, RemoteSwitch& remote) {
    command->add_option("TARGET", remote.target,
                        "s3://BUCKET[/PREFIX] that push fills: its config.json is switched too, after the folder's");
    command->add_option("--endpoint", remote.endpoint, "S3 endpoint URL (as for push)");
    command->add_option("--region", remote.region, "region to sign for (as for push)");
}

// Pushes the folder's new config.json (and .sig) to the bucket: push sends nothing else that the
// bucket already holds, and checks the release's objects there before the switch.
bool switchRemote(const fs::path& cdnDir, const RemoteSwitch& remote, std::string& error) {
    // No target means there is nothing to switch, which counts as success.
    if (remote.target.empty()) return true;
    cdn::PushRequest request;
    request.cdnDir = cdnDir;
    request.target = remote.target;
    request.endpoint = remote.endpoint;
    request.region = remote.region;
    // Progress is silenced because this push only completes a rollback or resign, whose own result
    // lines follow.
    cdn::ProgressReporter silent(cdn::ProgressStyle::Silent);
    if (cdn::pushToS3(request, silent, error)) return true;
    // The push error is wrapped so the operator learns that the folder already switched and that
    // running push again finishes the job.
    error = "the folder is switched, but " + remote.target + " still serves the release before: " + error +
            " (run push to finish)";
    return false;
}

// The command text chooses between promote and rollback, and the same text names the command in
// failure messages. Only rollback passes a remote; promote uses the empty default, so its
// switchRemote call returns at once.
int runMakeLive(std::string_view command, const fs::path& cdnDir, const std::string& wanted,
                const cdn::ReleaseSigning& signing, bool json, const RemoteSwitch& remote = {}) {
    std::string error;
    const auto record = command == "promote" ? cdn::promoteRelease(cdnDir, wanted, signing, error)
                                             : cdn::rollbackRelease(cdnDir, wanted, signing, error);
    // The short-circuit means the remote is switched only after the local switch succeeded; a
    // remote failure still exits with status 1.
    if (!record || !switchRemote(cdnDir, remote, error)) {
        return fail(command, error, json);
    }
    // A release signed when it was staged went live with that signature.
    const bool presigned = !record->stagedSignature.empty() && !signing.enabled();
    // The release counts as signed when a key was given now, or when it went live with the
    // signature made while it was staged.
    const bool signedNow = signing.enabled() || presigned;
    if (json) {
        // The serial is read back from the folder after the switch; an unsigned result reports 0.
        fmt::print("{}\n", nlohmann::json{{"version", record->version},
                                          {"manifest", record->manifest},
                                          {"serial", signedNow ? cdn::liveReleaseSerial(cdnDir) : 0},
                                          {"signed_when_staged", presigned}}
                               .dump(2));
        return 0;
    }
    // "again" is added only for rollback, since a promoted release was never live before.
    fmt::print("release {} is live{} (manifest '{}'){}\n", record->version, command == "promote" ? "" : " again",
               record->manifest,
               signedNow ? fmt::format(", signed{} as serial {}", presigned ? " when staged" : "",
                                       cdn::liveReleaseSerial(cdnDir))
                         : "");
    if (!remote.target.empty()) fmt::print("{} serves it too\n", remote.target);
    return 0;
}

int runResign(const fs::path& cdnDir, const cdn::ReleaseSigning& signing, bool json, const RemoteSwitch& remote) {
    std::string error;
    const auto serial = cdn::resignRelease(cdnDir, signing, error);
    if (!serial || !switchRemote(cdnDir, remote, error)) {
        return fail("resign", error, json);
    }
    if (json) {
        // When --expires-in was not given, the JSON reports the default term that applies.
        fmt::print("{}\n", nlohmann::json{{"serial", *serial},
                                          {"expires_in_days", signing.expiresInDays.value_or(cdn::kDefaultExpiryDays)}}
                               .dump(2));
        return 0;
    }
    // The text names a term only when --expires-in gave a positive number; a value of 0 and an
    // absent option both print "without expiry".
    fmt::print("the live release is signed again as serial {}{}\n", *serial,
               signing.expiresInDays && *signing.expiresInDays > 0
                   ? fmt::format(", valid for {} day(s)", *signing.expiresInDays)
                   : std::string(", without expiry"));
    if (!remote.target.empty()) fmt::print("{} serves it too\n", remote.target);
    return 0;
}

// The signing options shared by publish, rollback and resign.
void addSigningOptions(CLI::App* command, cdn::ReleaseSigning& signing, bool keyRequired) {
    // --sign-key is required only for resign; for publish, rollback and promote, signing is
    // optional.
    CLI::Option* key = command->add_option("--sign-key", signing.keyFile,
                                           "private key file made by keygen: sign config.json (config.json.sig)");
    if (keyRequired) key->required();
    command
        ->add_option("--expires-in", signing.expiresInDays,
                     fmt::format("days until players refuse the signed release unless it is signed again with resign "
                                 "(default: {}; 0: never)",
                                 cdn::kDefaultExpiryDays))
        ->check(CLI::Range(0u, 3650u))
        ->needs(key);
    command
        ->add_option("--serial", signing.serial,
                     "release serial, 1 to 2^53 (default: the live one plus one; a lower one is refused)")
        ->check(CLI::Range(std::uint64_t{1}, quenra::remote::kMaxReleaseSerial))
        ->needs(key);
    command
        ->add_option("--channel", signing.channel,
                     "release channel the patchers read (default: the folder's, 'live' for its first signed release)")
        ->needs(key);
    command->add_flag("--rotate-key", signing.rotateKey,
                      "sign with a key other than the folder's (every patcher in use must carry both keys)")
        ->needs(key);
    command->add_flag("--new-channel", signing.newChannel, "switch the folder to the channel given with --channel")
        ->needs(key);
}

// The grace period reaches pruneReleases in seconds; main converts the minutes given on the
// command line.
int runPrune(const fs::path& cdnDir, const cdn::PruneRequest& request, bool json) {
    std::string error;
    const auto summary = cdn::pruneReleases(cdnDir, request, error);
    if (!summary) {
        return fail("prune", error, json);
    }
    if (json) {
        nlohmann::json accounts = nlohmann::json::array();
        for (const cdn::PruneAccount& account : summary->accounts) {
            accounts.push_back({{"version", account.version},
                                {"manifest", account.manifest},
                                {"kept", account.kept},
                                {"in_history", account.listed},
                                {"reason", account.reason}});
        }
        nlohmann::json removed = nlohmann::json::array();
        for (const cdn::RemovedFile& file : summary->removed) {
            removed.push_back({{"name", file.name}, {"bytes", file.bytes}, {"named_by", file.namedBy}});
        }
        fmt::print("{}\n", nlohmann::json{{"dry_run", summary->dryRun},
                                          {"releases", accounts},
                                          {"dropped", summary->droppedReleases},
                                          {"removed", removed},
                                          {"removed_files", summary->removedFiles},
                                          {"removed_bytes", summary->removedBytes}}
                               .dump(2));
        return 0;
    }
    for (const cdn::PruneAccount& account : summary->accounts) {
        // A release whose manifest could not be read has no version and is shown as "unreadable
        // manifest". The verb tells a real drop from a dry run.
        fmt::print("{} {} ({}): {}\n", account.kept ? "keep" : (summary->dryRun ? "would drop" : "drop"),
                   account.version.empty() ? std::string("unreadable manifest") : account.version, account.manifest,
                   account.reason);
    }
    if (summary->dryRun) {
        for (const cdn::RemovedFile& file : summary->removed) {
            // A file that no release names is labelled as such; any other file names the release
            // it belonged to.
            fmt::print("would remove {} ({}{})\n", file.name, cdn::formatBytes(file.bytes),
                       file.namedBy.empty() ? std::string(", named by no release") : ", of " + file.namedBy);
        }
        fmt::print("dry run, nothing removed: {} file(s), {} would be removed; {} release(s) would be dropped from "
                   "the history{}{}\n",
                   summary->removedFiles, cdn::formatBytes(summary->removedBytes), summary->droppedReleases.size(),
                   summary->droppedReleases.empty() ? "" : ": ", fmt::join(summary->droppedReleases, ", "));
        return 0;
    }
    fmt::print("removed {} file(s), {}; {} release(s) dropped from the history{}{}\n", summary->removedFiles,
               cdn::formatBytes(summary->removedBytes), summary->droppedReleases.size(),
               summary->droppedReleases.empty() ? "" : ": ", fmt::join(summary->droppedReleases, ", "));
    return 0;
}

int runKeygen(const fs::path& keyFile, bool json) {
    std::string error;
    const auto keys = cdn::generateKeyPair(error);
    // The key files are written only after a key pair was generated; a failure at either step
    // reports through fail.
    if (!keys || !cdn::writeKeyFiles(keyFile, *keys, error)) {
        return fail("keygen", error, json);
    }
    const std::string publicKey = quenra::update::publicKeyHex(keys->publicKey);
    if (json) {
        fmt::print("{}\n", nlohmann::json{{"private_key_file", keyFile.string()},
                                          {"public_key_file", keyFile.string() + ".pub"},
                                          {"public_key", publicKey}}
                               .dump(2));
        return 0;
    }
    // The public key goes to KEY_FILE.pub next to the private key, and its hex text is the value
    // to build the patcher with.
    fmt::print("private key: {} (keep it secret; only its owner can read it)\n", keyFile.string());
    fmt::print("public key:  {}.pub\n", keyFile.string());
    fmt::print("build the patcher with -DQUENRA_UPDATE_PUBLIC_KEY={}\n", publicKey);
    return 0;
}

int runSign(const fs::path& executable, const fs::path& keyFile, bool json) {
    std::string error;
    auto privateKey = cdn::readPrivateKeyFile(keyFile, error);
    if (!privateKey) {
        return fail("sign", error, json);
    }
    // The public key is derived before the private key bytes are zeroed; after the fill, a
    // derivation would use zeros.
    const bool signedNow = cdn::signExecutableFile(executable, *privateKey, error);
    const auto publicKey = quenra::update::publicKeyOf(*privateKey);
    // The private key is wiped before either the failure return or the success return, so no later
    // path keeps it in memory.
    std::fill(privateKey->begin(), privateKey->end(), 0);
    if (!signedNow) {
        return fail("sign", error, json);
    }
    if (json) {
        fmt::print("{}\n", nlohmann::json{{"signed", executable.string()},
                                          {"public_key", publicKey ? quenra::update::publicKeyHex(*publicKey) : ""}}
                               .dump(2));
        return 0;
    }
    fmt::print("signed {} (public key {})\n", executable.string(),
               publicKey ? quenra::update::publicKeyHex(*publicKey) : std::string("?"));
    return 0;
}

// Exit statuses of check-signature, for scripts: one per state, and one for errors.
constexpr int kSignedExit = 0;
constexpr int kUnsignedExit = 1;
constexpr int kInvalidExit = 2;
constexpr int kCheckErrorExit = 3;

// Errors here return 3 instead of fail's 1, whose return value is ignored, so that status 1 keeps
// the meaning "Unsigned" for scripts.
int runCheckSignature(const fs::path& executable, const std::string& publicKeyText, bool json) {
    std::string error;
    const auto publicKey = cdn::readPublicKey(publicKeyText, error);
    if (!publicKey) {
        fail("check-signature", error, json);
        return kCheckErrorExit;
    }
    std::error_code code;
    if (!fs::is_regular_file(executable, code)) {
        fail("check-signature", fmt::format("'{}' is not a readable file", executable.string()), json);
        return kCheckErrorExit;
    }
    // The size limit is passed to the check along with the hex form of the public key.
    const auto state = quenra::update::signatureStateOfFile(executable, quenra::update::publicKeyHex(*publicKey),
                                                            cdn::kMaximumSignedExecutableBytes);
    // Text mode prints the bare state word; JSON mode prints {"state": word} on one line.
    const auto say = [json](std::string_view word) {
        fmt::print("{}\n", json ? nlohmann::json{{"state", std::string(word)}}.dump() : std::string(word));
    };
    switch (state) {
        case quenra::update::SignatureState::Signed:
            say("Signed");
            return kSignedExit;
        case quenra::update::SignatureState::Unsigned:
            say("Unsigned");
            return kUnsignedExit;
        case quenra::update::SignatureState::Invalid:
            say("Invalid");
            return kInvalidExit;
    }
    // Reached only for a state outside the three handled cases.
    return kCheckErrorExit;
}

int runVerifyInstall(const fs::path& cdnDir, const fs::path& installDir, bool json) {
    std::string error;
    const auto report = cdn::checkInstall(cdnDir, installDir, error);
    if (!report) {
        return fail("verify-install", error, json);
    }
    if (json) {
        fmt::print("{}\n", nlohmann::json{{"version", report->manifestVersion},
                                          {"files", report->files},
                                          {"current", report->current()},
                                          {"missing", report->missing},
                                          {"different", report->mismatched},
                                          {"refused", report->invalid}}
                               .dump(2));
        // A folder that is not current exits with 1, as for a failure, even though the check
        // itself ran, so a script can test the exit status alone.
        return report->current() ? 0 : 1;
    }
    for (const std::string& name : report->missing) fmt::print("missing: {}\n", name);
    for (const std::string& name : report->mismatched) fmt::print("different: {}\n", name);
    for (const std::string& name : report->invalid) fmt::print("refused: {}\n", name);
    if (!report->current()) {
        // The count adds all three lists; e.g. 1 missing, 2 different and 0 refused out of 50
        // reads "3 of 50 file(s)".
        fmt::print("{} of {} file(s) of manifest version {} are not current in {}\n",
                   report->missing.size() + report->mismatched.size() + report->invalid.size(), report->files,
                   report->manifestVersion, installDir.string());
        return 1;
    }
    fmt::print("all {} file(s) of manifest version {} are installed and verified in {}\n", report->files,
               report->manifestVersion, installDir.string());
    return 0;
}

int runVerify(const fs::path& cdnDir, const cdn::VerifyRequest& request, bool json) {
    std::string error;
    const auto report = cdn::verifyReleases(cdnDir, request, error);
    if (!report) {
        return fail("verify", error, json);
    }
    if (json) {
        nlohmann::json releases = nlohmann::json::array();
        for (const cdn::VerifiedRelease& release : report->releases) {
            nlohmann::json faults = nlohmann::json::array();
            for (const cdn::ObjectFault& fault : release.faults) {
                faults.push_back({{"object", fault.object}, {"path", fault.path}, {"problem", fault.problem}});
            }
            releases.push_back({{"version", release.version},
                                {"manifest", release.manifest},
                                {"live", release.live},
                                {"files", release.files},
                                {"ok", release.ok()},
                                {"manifest_problem", release.manifestProblem},
                                {"faults", faults}});
        }
        const nlohmann::json document{
            {"ok", report->ok()}, {"bytes_read", report->bytesRead}, {"releases", releases}};
        fmt::print("{}\n", document.dump(2));
        // As with verify-install, any fault gives exit status 1 in both output modes.
        return report->ok() ? 0 : 1;
    }
    for (const cdn::VerifiedRelease& release : report->releases) {
        if (!release.manifestProblem.empty()) {
            fmt::print("release {} ({}): manifest: {}\n", release.version, release.manifest, release.manifestProblem);
        }
        for (const cdn::ObjectFault& fault : release.faults) {
            fmt::print("release {}: {} ({}): {}\n", release.version, fault.object, fault.path, fault.problem);
        }
        fmt::print("release {}{} ({}): {} file(s), {}\n", release.version, release.live ? " (live)" : "",
                   release.manifest, release.files,
                   release.ok() ? std::string("all verified")
                                : fmt::format("{} fault(s)", release.faults.size() + !release.manifestProblem.empty()));
    }
    fmt::print("{} read\n", cdn::formatBytes(report->bytesRead));
    return report->ok() ? 0 : 1;
}

int runPush(const cdn::PushRequest& request, const std::string& progressText, bool json) {
    cdn::ProgressReporter progress(json && progressText == "auto" ? cdn::ProgressStyle::Silent
                                                                  : progressStyleFrom(progressText));
    std::string error;
    const auto summary = cdn::pushToS3(request, progress, error);
    if (!summary) {
        return fail("push", error, json);
    }
    const std::string where = fmt::format("s3://{}/{}", summary->bucket, summary->prefix);
    if (json) {
        nlohmann::json uploaded = nlohmann::json::array();
        for (const cdn::PushedFile& file : summary->uploaded) uploaded.push_back({{"key", file.key}, {"size", file.size}});
        const nlohmann::json document{{"dry_run", summary->dryRun},
                                      {"target", where},
                                      {"endpoint", summary->endpoint},
                                      {"live_manifest", summary->liveManifest},
                                      {"uploaded", uploaded},
                                      {"uploaded_bytes", summary->uploadedBytes},
                                      {"unchanged", summary->unchanged},
                                      {"resumed_uploads", summary->resumedUploads},
                                      {"resumed_bytes", summary->resumedBytes},
                                      {"aborted_uploads", summary->abortedUploads},
                                      {"deleted", summary->deleted}};
        fmt::print("{}\n", document.dump(2));
        return 0;
    }
    if (summary->dryRun) {
        for (const cdn::PushedFile& file : summary->uploaded) fmt::print("would upload {} ({})\n", file.key, cdn::formatBytes(file.size));
        for (const std::string& key : summary->deleted) fmt::print("would delete {}\n", key);
        fmt::print("{}: {} files ({}) would be uploaded, {} unchanged; nothing was written\n", where,
                   summary->uploaded.size(), cdn::formatBytes(summary->uploadedBytes), summary->unchanged);
        return 0;
    }
    // Resumed and aborted multipart uploads are reported only when there were any.
    if (summary->resumedUploads > 0) {
        fmt::print("resumed {} multipart upload(s) of an earlier push\n", summary->resumedUploads);
    }
    if (summary->abortedUploads > 0) {
        fmt::print("aborted {} unfinished multipart upload(s) of an earlier push\n", summary->abortedUploads);
    }
    fmt::print("{}: {} files ({}) uploaded, {} unchanged; live release {}\n", where, summary->uploaded.size(),
               cdn::formatBytes(summary->uploadedBytes), summary->unchanged, summary->liveManifest);
    if (!summary->deleted.empty()) fmt::print("deleted {} files the folder no longer holds\n", summary->deleted.size());
    return 0;
}

int runServe(const cdn::ServeOptions& options) {
    std::string error;
    if (!cdn::runStaticServer(options, error)) {
        return fail("serve", error);
    }
    return 0;
}

}  // namespace

// Each subcommand binds its options to its own variables. Some variables are shared:
// releasesCdnDir by six commands, commandJson by four, executable by two. This is safe because
// require_subcommand(1) lets exactly one subcommand parse. Dispatch after parsing is by parsed().
int main(int argc, char** argv) {
    CLI::App app{"quenra-cdn: publish game builds for the Quenra patcher, sign patcher builds, serve a local CDN"};
    app.require_subcommand(1);
    // --version prints the patcher version this tool was built with.
    app.set_version_flag("--version", std::string(quenra::app::kPatcherVersion));

    cdn::PublishRequest publishRequest;
    // The tool's own patcher version is put into every publish request, not taken from the command
    // line.
    publishRequest.patcherVersion = std::string(quenra::app::kPatcherVersion);
    std::string progressText = "auto";
    bool publishJson = false;
    CLI::App* publish =
        app.add_subcommand("publish", "copy a game build into a CDN folder with its manifest and config.json");
    publish->add_option("BUILD_DIR", publishRequest.buildDir, "folder holding the game build")->required();
    publish->add_option("CDN_DIR", publishRequest.cdnDir, "CDN folder to write (created when missing)")->required();
    publish->add_option("--version", publishRequest.version,
                        "manifest version (default: the last one when nothing changed, else one more)");
    publish->add_option("--config", publishRequest.configFile,
                        "configuration document to publish (default: update CDN_DIR/config.json)");
    publish->add_option("--manifest-name", publishRequest.manifestName,
                        "CDN object name of the manifest (default: manifests/<version>-<id>.json)");
    publish->add_option("--patcher", publishRequest.patcherBuilds,
                        "patcher build to offer for self-update: a Windows one becomes QuenraPatcher.exe, a Linux one "
                        "QuenraPatcher.linux-x86_64 (repeatable)");
    publish->add_flag("--dry-run", publishRequest.dryRun, "only say what would be added, changed and removed");
    publish->add_flag("--allow-older", publishRequest.allowOlder,
                      "accept a --version lower than the highest the CDN folder has had");
    publish->add_flag("--stage", publishRequest.stage,
                      "write the whole release without making it live; promote makes it live later");
    publish->add_flag("--rehash", publishRequest.rehash,
                      "read every file, even one whose size and time are those the last publish of this build read");
    publish->add_flag("--repair", publishRequest.repair,
                      "read every object the build reuses and rewrite a damaged one from the build");
    publish->add_flag("--allow-shrink", publishRequest.allowShrink,
                      "accept a build that drops more than half of the live release's files or bytes");
    publish->add_option("--chunk-threshold", publishRequest.chunkIndexThreshold,
                        "files of at least this many bytes get a chunk index for delta updates (default 1048576)");
    publish->add_flag("--json", publishJson, "print the result as JSON");
    publish->add_option("--progress", progressText, "auto, bar, lines or none")
        ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
        ->capture_default_str();
    // Passing false makes --sign-key optional for publish, so an unsigned publish remains
    // possible.
    addSigningOptions(publish, publishRequest.signing, false);

    fs::path keyFile;
    CLI::App* keygen = app.add_subcommand("keygen", "make an Ed25519 key pair for signing patcher builds or releases");
    bool commandJson = false;
    keygen->add_flag("--json", commandJson, "print the result as JSON");
    keygen->add_option("KEY_FILE", keyFile, "private key file to create; the public key goes to KEY_FILE.pub")
        ->required();

    fs::path executable;
    fs::path signKeyFile;
    CLI::App* sign = app.add_subcommand("sign", "sign a patcher executable (replaces an earlier signature)");
    sign->add_option("EXECUTABLE", executable, "the patcher executable")->required();
    sign->add_option("--key", signKeyFile, "private key file made by keygen")->required();
    sign->add_flag("--json", commandJson, "print the result as JSON");

    std::string publicKeyText;
    CLI::App* checkSignature =
        app.add_subcommand("check-signature", "show whether an executable is Signed, Unsigned or Invalid");
    checkSignature->add_option("EXECUTABLE", executable, "the executable")->required();
    checkSignature->add_option("--public-key", publicKeyText, "64 hexadecimal digits, or a .pub file")->required();
    checkSignature->add_flag("--json", commandJson, "print the state as JSON");

    cdn::ServeOptions serveOptions;
    CLI::App* serve = app.add_subcommand("serve", "serve a CDN folder over HTTPS on 127.0.0.1 (local use only)");
    serve->add_option("CDN_DIR", serveOptions.root, "CDN folder")->required();
    serve->add_option("--port", serveOptions.port, "port to listen on; 0 picks a free one")->required();
    serve->add_option("--cert", serveOptions.certificateFile, "PEM certificate (chain) for 127.0.0.1")->required();
    serve->add_option("--key", serveOptions.privateKeyFile, "PEM private key of the certificate")->required();
    serve->add_option("--port-file", serveOptions.portFile, "file that receives the port once the server listens");

    cdn::PushRequest pushRequest;
    bool pushJson = false;
    std::string pushProgress = "auto";
    CLI::App* push = app.add_subcommand(
        "push", "upload a CDN folder to S3-compatible object storage, config.json last (credentials: AWS_* or AWS_PROFILE)");
    push->add_option("CDN_DIR", pushRequest.cdnDir, "published CDN folder")->required();
    push->add_option("TARGET", pushRequest.target, "s3://BUCKET[/PREFIX]")->required();
    push->add_option("--endpoint", pushRequest.endpoint, "S3 endpoint URL (default: AWS_ENDPOINT_URL, the profile, or AWS)");
    push->add_option("--region", pushRequest.region, "region to sign for (default: AWS_REGION, the profile, us-east-1)");
    push->add_option("--jobs", pushRequest.jobs, "uploads at a time")->check(CLI::Range(1u, 64u))->capture_default_str();
    push->add_flag("--dry-run", pushRequest.dryRun, "only list what would be uploaded");
    push->add_flag("--delete", pushRequest.deleteRemoved,
                   "once config.json is live, delete from the bucket what the folder no longer holds (run prune first)");
    push->add_flag("--json", pushJson, "print the result as JSON");
    push->add_option("--progress", pushProgress, "auto, bar, lines or none")
        ->check(CLI::IsMember({"auto", "bar", "lines", "none"}))
        ->capture_default_str();

    fs::path releasesCdnDir;
    bool releasesJson = false;
    CLI::App* releases = app.add_subcommand("releases", "list the releases kept in a CDN folder");
    releases->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    releases->add_flag("--json", releasesJson, "print the list as JSON");

    std::string rollbackVersion;
    CLI::App* rollback = app.add_subcommand("rollback", "make an earlier release live again, in one step");
    rollback->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    rollback->add_option("VERSION", rollbackVersion, "version or manifest name of a kept release")->required();
    bool rollbackJson = false;
    rollback->add_flag("--json", rollbackJson, "print the result as JSON");
    RemoteSwitch rollbackRemote;
    addRemoteSwitchOptions(rollback, rollbackRemote);
    cdn::ReleaseSigning rollbackSigning;
    addSigningOptions(rollback, rollbackSigning, false);

    std::string promoteWanted;
    bool promoteJson = false;
    cdn::ReleaseSigning promoteSigning;
    CLI::App* promote = app.add_subcommand("promote", "make a release written by publish --stage live, in one step");
    promote->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    promote->add_option("VERSION", promoteWanted, "version or manifest name of the staged release")->required();
    promote->add_flag("--json", promoteJson, "print the result as JSON");
    addSigningOptions(promote, promoteSigning, false);

    cdn::ReleaseSigning resignSigning;
    CLI::App* resign =
        app.add_subcommand("resign", "sign the live release again (next serial, new expiry) without publishing");
    resign->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    resign->add_flag("--json", commandJson, "print the result as JSON");
    RemoteSwitch resignRemote;
    addRemoteSwitchOptions(resign, resignRemote);
    addSigningOptions(resign, resignSigning, true);

    std::size_t keep = 0;
    // The default grace is 24 * 60 = 1440 minutes, which the prune dispatch turns into 86400
    // seconds.
    std::int64_t graceMinutes = 24 * 60;
    bool pruneDryRun = false;
    bool pruneJson = false;
    CLI::App* prune = app.add_subcommand("prune", "remove what no kept release needs");
    prune->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    // PositiveNumber refuses 0, so at least one release is always asked to be kept.
    prune->add_option("--keep", keep, "how many of the newest releases to keep (the live one is always kept)")
        ->required()
        ->check(CLI::PositiveNumber);
    prune
        ->add_option("--grace-minutes", graceMinutes,
                     "releases replaced less than this long ago are kept too: players may still be fetching them")
        ->check(CLI::Range(std::int64_t{0}, cdn::kMaximumGraceMinutes))
        ->capture_default_str();
    prune->add_flag("--dry-run", pruneDryRun, "only say what would be kept, dropped and removed, and why");
    prune->add_flag("--json", pruneJson, "print the result as JSON");

    fs::path installDir;
    bool verifyJson = false;
    fs::path verifyCdnDir;
    CLI::App* verifyInstall =
        app.add_subcommand("verify-install", "check an installed game folder against what a CDN folder publishes");
    verifyInstall->add_option("CDN_DIR", verifyCdnDir, "CDN folder")->required();
    verifyInstall->add_option("INSTALL_DIR", installDir, "installed game folder")->required();
    verifyInstall->add_flag("--json", verifyJson, "print the result as JSON");

    cdn::VerifyRequest verifyRequest;
    bool verifyReleasesJson = false;
    CLI::App* verify = app.add_subcommand(
        "verify", "read every object a release names and check its size, SHA-256 and XXH64, on every core");
    verify->add_option("CDN_DIR", releasesCdnDir, "CDN folder")->required();
    CLI::Option* verifyRelease =
        verify->add_option("--release", verifyRequest.release, "version or manifest name (default: the live release)");
    // --all and --release cannot be given together; with neither, the live release is verified.
    verify->add_flag("--all", verifyRequest.all, "every release of the history")->excludes(verifyRelease);
    verify->add_flag("--json", verifyReleasesJson, "print the result as JSON");

    // An unknown command is named, with the list, instead of CLI11's "a subcommand is required".
    if (argc > 1 && argv[1][0] != '-') {
        std::vector<std::string> names;
        bool known = false;
        // The empty filter lists every registered subcommand, whether or not it was parsed. A
        // first argument that starts with '-', such as --help or --version, is left to the parser.
        for (const CLI::App* command : app.get_subcommands({})) {
            names.push_back(command->get_name());
            known = known || command->get_name() == argv[1];
        }
        if (!known) {
            fmt::print(stderr, "quenra-cdn: unknown command '{}'; the commands are: {}\n\n{}", argv[1],
                       fmt::join(names, ", "), app.help());
            // An unknown command exits with the usage status and prints the list of commands
            // followed by the full help.
            return kExitUsage;
        }
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForAllHelp& request) {
        return app.exit(request);
    } catch (const CLI::CallForVersion& request) {
        return app.exit(request);
    } catch (const CLI::ParseError& usageError) {
        // get_subcommands() without a filter returns only the parsed subcommands, so after the
        // loop shown is the last one parsed. The usage error then comes with that command's help
        // instead of the whole tool's.
        const CLI::App* shown = &app;
        for (const CLI::App* command : app.get_subcommands()) shown = command;
        fmt::print(stderr, "quenra-cdn: {}\n\n{}", usageError.what(), shown->help());
        return kExitUsage;
    }

    // Each of the thirteen registered subcommands has one branch below, and only one can be
    // parsed.
    if (publish->parsed()) return runPublish(publishRequest, progressText, publishJson);
    if (releases->parsed()) return runReleases(releasesCdnDir, releasesJson);
    if (rollback->parsed()) {
        return runMakeLive("rollback", releasesCdnDir, rollbackVersion, rollbackSigning, rollbackJson, rollbackRemote);
    }
    // Promote gets no remote switch; only rollback and resign accept a TARGET.
    if (promote->parsed()) return runMakeLive("promote", releasesCdnDir, promoteWanted, promoteSigning, promoteJson);
    if (resign->parsed()) return runResign(releasesCdnDir, resignSigning, commandJson, resignRemote);
    // Minutes from the command line become seconds here: the default 1440 minutes becomes 86400.
    if (prune->parsed()) return runPrune(releasesCdnDir, {keep, graceMinutes * 60, pruneDryRun}, pruneJson);
    if (keygen->parsed()) return runKeygen(keyFile, commandJson);
    if (sign->parsed()) return runSign(executable, signKeyFile, commandJson);
    if (checkSignature->parsed()) return runCheckSignature(executable, publicKeyText, commandJson);
    if (serve->parsed()) return runServe(serveOptions);
    if (push->parsed()) return runPush(pushRequest, pushProgress, pushJson);
    if (verify->parsed()) return runVerify(releasesCdnDir, verifyRequest, verifyReleasesJson);
    if (verifyInstall->parsed()) return runVerifyInstall(verifyCdnDir, installDir, verifyJson);
    // Reached only if no subcommand was parsed, which require_subcommand(1) already refuses while
    // parsing.
    return 1;
}
