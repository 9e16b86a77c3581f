#include "patch/patch_workers.h"

#include <algorithm>
#include <exception>
#include <future>
#include <system_error>
#include <thread>

#include "diag/log.h"
#include "patch/file_validator.h"
#include "patch/installed_release.h"
#include "patch/verification_journal.h"
#include "platform/files.h"
#include "platform/thread.h"

namespace quenra::patch {

namespace {

constexpr const char* kNoManifest = "The update manifest is unavailable or invalid.";
constexpr const char* kCleanupFailed = "Some obsolete game files could not be removed. Close the game and try again.";
constexpr const char* kInvalidPaths = "One or more local paths are invalid or outside the game directory.";
constexpr const char* kQueueingFailed = "Unable to prepare the list of files to download.";
constexpr const char* kVerificationFailed = "Game file verification failed.";
constexpr const char* kEngineStopped = "The download engine stopped unexpectedly.";

// Sets the stage flag when the manifest worker leaves, whichever way it leaves.
struct StageDoneOnExit {
    PatchRunState& state;
    ~StageDoneOnExit() { state.manifestStageDone.store(true); }
};

// Reads the record of verified files on its own thread: it needs nothing from the manifest, so
// reading and parsing it overlaps loading the manifest. Without a thread it is read on get().
std::future<VerificationJournal::RecordRead> readRecordMeanwhile(const VerificationJournal& journal) {
    try {
        return platform::runAsync([&journal] { return journal.readRecord(); });
    } catch (const std::system_error&) {
        return std::async(std::launch::deferred, [&journal] { return journal.readRecord(); });
    }
}

// Without the update server, the release an earlier complete run installed stays playable when the
// configuration names it and its files look as that run left them.
bool playInstalledRelease(DownloadManager& manager, const ManifestSource& source) {
    if (!source.releaseName || !source.manifestUnreachable || !source.manifestUnreachable()) return false;
    std::string problem;
    const std::optional<InstalledRelease> installed =
        InstalledRelease::read(manager.tempRoot() / InstalledRelease::kFileName, problem);
    if (!installed) {
        if (!problem.empty()) diag::logWarn("The record of the installed release is {}", problem);
        return false;
    }
    if (!installed->stillInstalled(source.releaseName(), manager.gameRoot(), problem)) {
        diag::logWarn("The installed release cannot be played without the update server: {}", problem);
        return false;
    }
    diag::logWarn("The update server is unreachable; release {} is installed complete and stays playable",
                  installed->version);
    manager.playInstalledRelease(installed->version);
    return true;
}

// Keeps the record of the release a run left complete (once, when the run has settled).
void recordInstalledRelease(DownloadManager& manager, PatchRunState& state) {
    std::shared_ptr<const Manifest> manifest;
    std::string releaseName;
    {
        std::lock_guard lock(state.summaryLock);
        manifest = std::move(state.manifest);
        releaseName = std::move(state.releaseName);
    }
    if (!manifest || releaseName.empty()) return;
    const std::optional<InstalledRelease> installed =
        InstalledRelease::capture(*manifest, std::move(releaseName), manager.gameRoot());
    std::string error;
    if (installed && !installed->write(manager.tempRoot() / InstalledRelease::kFileName, &error)) {
        diag::logWarn("Unable to keep the record of the installed release: {}", error);
    }
}

void runManifestStage(DownloadManager& manager, const ManifestSource& source, PatchRunState& state,
                      const std::stop_token& stop) {
    VerificationJournal journal(manager.tempRoot(), manager.gameRoot());
    std::future<VerificationJournal::RecordRead> recordRead = readRecordMeanwhile(journal);
    std::optional<Manifest> manifest = source.loadManifest ? source.loadManifest() : std::nullopt;
    if (!manifest) {
        if (!stop.stop_requested() && !playInstalledRelease(manager, source)) state.fail(kNoManifest);
        return;
    }
    const FileValidator validator(manager.gameRoot());
    const std::vector<std::string> folders =
        source.managedFolders ? source.managedFolders() : std::vector<std::string>();
    std::uint64_t removed = 0;
    const bool cleaned = validator.removeUnmanagedFiles(*manifest, folders, &removed);
    {
        std::lock_guard lock(state.summaryLock);
        state.summary.filesRemoved = removed;
    }
    if (!cleaned) {
        state.fail(kCleanupFailed);
        return;
    }
    const std::int64_t passStart = platform::currentTimeNs();
    const auto record =
        journal.beginRun(*manifest, state.fullVerificationRequested.exchange(false), passStart, recordRead.get());
    manager.beginChecking(manifest->files.size());
    std::uint64_t releaseBytes = 0;
    for (const ManifestFile& file : manifest->files) releaseBytes += file.size;
    manager.setReleaseSize(releaseBytes);
    ValidationResult result = validator.validateAgainstManifestParallel(*manifest, stop, record ? &*record : nullptr,
                                                                        &manager.checkedFilesCounter());
    if (stop.stop_requested()) return;
    {
        std::lock_guard lock(state.summaryLock);
        state.summary.filesHashed = result.filesHashed;
        state.summary.filesTrusted = result.filesTrusted;
        state.summary.bytesHashed = result.bytesHashed;
    }
    if (!result.invalid.empty()) {
        state.fail(kInvalidPaths);
        return;
    }
    manager.preparePlan(result.missing, result.mismatched,
                        std::make_shared<const ListedPathKeys>(listedPathKeys(*manifest)));
    {
        std::lock_guard lock(state.summaryLock);
        state.planReadyAt = std::chrono::steady_clock::now();
        if (source.releaseName) {
            state.releaseName = source.releaseName();
            state.manifest = std::make_shared<const Manifest>(*manifest);
        }
    }
    if (!manager.queueDownloadsParallel(result.missing) || !manager.queueDownloadsParallel(result.mismatched)) {
        state.fail(kQueueingFailed);
    }
    // After planning, so the flush of the record never delays the play button.
    journal.recordVerified(*manifest, result.verified, !record, passStart, record);
}

// Once a run has settled (its summary written) nothing is left to start until the next manifest
// stage, which the worker notices within this pause instead of waking 200 times a second.
constexpr std::chrono::milliseconds kSettledPace{100};

bool runSettled(PatchRunState& state) {
    if (!state.manifestStageDone.load()) return false;
    std::lock_guard lock(state.summaryLock);
    return !state.summaryPending;
}

// Starts the figures of a new run; the download worker writes them out when the run ends.
void beginSummary(PatchRunState& state) {
    std::lock_guard lock(state.summaryLock);
    state.summary = {};
    state.stageStartedAt = std::chrono::steady_clock::now();
    state.planReadyAt = {};
    state.summaryPending = true;
}

// Logs the summary line once per run: when the plan is complete or failed for good, or when the
// run ends before that (`ending`).
void logSummaryWhenDone(DownloadManager& manager, PatchRunState& state, bool ending) {
    {
        std::lock_guard lock(state.summaryLock);
        if (!state.summaryPending) return;
    }
    const ProgressSnapshot snapshot = manager.snapshot();
    const bool settled = snapshot.complete() || (snapshot.hasFailures && snapshot.queuedJobs == 0 &&
                                                 snapshot.completedFiles + snapshot.failedFiles == snapshot.totalFiles);
    if (!ending && (!state.manifestStageDone.load() || !settled)) return;
    if (snapshot.complete() && state.manifestStageDone.load()) recordInstalledRelease(manager, state);
    std::lock_guard lock(state.summaryLock);
    if (!state.summaryPending) return;
    state.summaryPending = false;
    const auto now = std::chrono::steady_clock::now();
    RunSummary summary = state.summary;
    if (snapshot.complete()) {
        summary.result = RunResult::completed;
    } else if (snapshot.hasFailures || !state.firstFatalMessage().empty()) {
        summary.result = RunResult::failed;
    } else {
        summary.result = RunResult::cutShort;  // the run ended (the window closed) before its plan did
    }
    summary.chunkIndexBytes = manager.chunkIndexBytes();
    summary.filesDownloaded = snapshot.idle ? 0 : snapshot.completedFiles;
    summary.bytesDownloaded = snapshot.idle ? 0 : snapshot.bytesDone;
    summary.bytesWholeFiles = snapshot.idle ? 0 : snapshot.bytesWholeFiles;
    if (state.planReadyAt != std::chrono::steady_clock::time_point{}) {
        summary.downloadSeconds = std::chrono::duration<double>(now - state.planReadyAt).count();
    }
    summary.runSeconds = std::chrono::duration<double>(now - state.stageStartedAt).count();
    diag::logInfo("{}", summary.line());
    // The next start then hashes only the files installed in the last moments before this.
    VerificationJournal(manager.tempRoot(), manager.gameRoot()).recordInstalled(manager.takeInstalledFiles());
}

}  // namespace

void runManifestWorker(DownloadManager& manager, const ManifestSource& source, PatchRunState& state,
                       std::stop_token stop) {
    StageDoneOnExit stageDone{state};
    if (stop.stop_requested()) return;
    beginSummary(state);
    try {
        runManifestStage(manager, source, state, stop);
    } catch (const std::exception& error) {
        diag::logError("Manifest worker failed: {}", error.what());
        if (!stop.stop_requested()) state.fail(kVerificationFailed);
    } catch (...) {
        diag::logLine("ERROR", "Manifest worker failed with an unknown exception");
        if (!stop.stop_requested()) state.fail(kVerificationFailed);
    }
}

void runManifestWorker(DownloadManager& manager, const remote::ConfigStore& store, PatchRunState& state,
                       std::stop_token stop) {
    const ManifestSource source{.loadManifest = [&store] { return store.loadManifest(); },
                                .managedFolders = [&store] { return store.managedFolders(); },
                                .releaseName = [&store] { return store.manifestName().value_or(""); },
                                .manifestUnreachable = [&store] { return store.manifestUnreachable(); }};
    runManifestWorker(manager, source, state, std::move(stop));
}

void runDownloadWorker(DownloadManager& manager, PatchRunState& state, std::stop_token stop,
                       std::chrono::milliseconds pace) {
    // Leaving this loop, by a stop, the end of the run or a failure, is an orderly end; only a
    // killed or crashed process leaves the run marked as begun.
    struct EndOnExit {
        DownloadManager& manager;
        PatchRunState& state;
        ~EndOnExit() {
            try {
                logSummaryWhenDone(manager, state, true);
            } catch (...) {
            }
            VerificationJournal(manager.tempRoot(), manager.gameRoot()).endRun();
        }
    } endOnExit{manager, state};
    while (state.running.load() && !stop.stop_requested()) {
        try {
            if (state.manifestStageDone.load()) {
                manager.processInitQueue();
                manager.pumpTransfers();
                logSummaryWhenDone(manager, state, false);
            }
        } catch (const std::exception& error) {
            diag::logError("Download worker failed: {}", error.what());
            if (!stop.stop_requested()) state.fail(kEngineStopped);
            return;
        } catch (...) {
            diag::logLine("ERROR", "Download worker failed with an unknown exception");
            if (!stop.stop_requested()) state.fail(kEngineStopped);
            return;
        }
        manager.waitForActivity(runSettled(state) ? std::max(pace, kSettledPace) : pace);
    }
}

}  // namespace quenra::patch
