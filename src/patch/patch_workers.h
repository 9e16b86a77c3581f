#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "patch/download_manager.h"
#include "patch/manifest.h"
#include "patch/patch_run_state.h"
#include "remote/config_store.h"

// The two threads that carry a patch run. The manifest worker obtains the manifest, cleans the
// managed folders, validates the game files and plans and queues the downloads, then ends; the
// download worker drives the download manager until the run ends. Both report fatal failures
// through PatchRunState::fail and never show anything themselves.
namespace quenra::patch {

// Where the manifest worker gets its inputs; the configuration store in production.
struct ManifestSource {
    // The validated manifest, or nothing (the source logs why).
    std::function<std::optional<Manifest>()> loadManifest;
    // The managed folders of the active configuration.
    std::function<std::vector<std::string>()> managedFolders;
    // The release the active configuration names (its manifest object): the installed-release record
    // is kept under this name. Empty function: no such record is written or read.
    std::function<std::string()> releaseName;
    // After loadManifest failed: whether the update server could not be had at all, so the release an
    // earlier complete run installed may be played as it is.
    std::function<bool()> manifestUnreachable;
};

// Body of the manifest worker thread. Sets state.manifestStageDone on every way out.
void runManifestWorker(DownloadManager& manager, const ManifestSource& source, PatchRunState& state,
                       std::stop_token stop);

// The same, reading the manifest and the managed folders from the active configuration.
void runManifestWorker(DownloadManager& manager, const remote::ConfigStore& store, PatchRunState& state,
                       std::stop_token stop);

// Body of the download worker thread: while the run goes on, starts and pumps transfers once the
// manifest stage is done, pausing `pace` between rounds.
void runDownloadWorker(DownloadManager& manager, PatchRunState& state, std::stop_token stop,
                       std::chrono::milliseconds pace = std::chrono::milliseconds(5));

}  // namespace quenra::patch
