#include "patch/patch_workers.h"

#include <exception>
#include <thread>

#include "diag/log.h"
#include "patch/file_validator.h"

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

void runManifestStage(DownloadManager& manager, const ManifestSource& source, PatchRunState& state,
                      const std::stop_token& stop) {
    std::optional<Manifest> manifest = source.loadManifest ? source.loadManifest() : std::nullopt;
    if (!manifest) {
        if (!stop.stop_requested()) state.fail(kNoManifest);
        return;
    }
    const FileValidator validator(manager.gameRoot());
    const std::vector<std::string> folders =
        source.managedFolders ? source.managedFolders() : std::vector<std::string>();
    if (!validator.removeUnmanagedFiles(*manifest, folders)) {
        state.fail(kCleanupFailed);
        return;
    }
    ValidationResult result = validator.validateAgainstManifestParallel(*manifest, stop);
    if (stop.stop_requested()) return;
    if (!result.invalid.empty()) {
        state.fail(kInvalidPaths);
        return;
    }
    manager.preparePlan(result.missing, result.mismatched);
    if (!manager.queueDownloadsParallel(result.missing) || !manager.queueDownloadsParallel(result.mismatched)) {
        state.fail(kQueueingFailed);
    }
}

}  // namespace

void runManifestWorker(DownloadManager& manager, const ManifestSource& source, PatchRunState& state,
                       std::stop_token stop) {
    StageDoneOnExit stageDone{state};
    if (stop.stop_requested()) return;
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
                                .managedFolders = [&store] { return store.managedFolders(); }};
    runManifestWorker(manager, source, state, std::move(stop));
}

void runDownloadWorker(DownloadManager& manager, PatchRunState& state, std::stop_token stop,
                       std::chrono::milliseconds pace) {
    while (state.running.load() && !stop.stop_requested()) {
        try {
            if (state.manifestStageDone.load()) {
                manager.processInitQueue();
                manager.pumpTransfers();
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
        manager.waitForActivity(pace);
    }
}

}  // namespace quenra::patch
