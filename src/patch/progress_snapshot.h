#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/failure_kind.h"

// The download engine's progress as the UI reads it once per frame: a copy, taken by
// DownloadManager::snapshot under the engine's locks, that the reader owns.
namespace quenra::patch {

struct ProgressSnapshot {
    std::uint64_t totalFiles = 0;      // files in the current plan
    std::uint64_t completedFiles = 0;  // planned files installed
    std::uint64_t queuedJobs = 0;      // jobs waiting for a slot, retries waiting for their time included
    std::uint64_t bytesTotal = 0;      // bytes to fetch in this run (partial files from earlier runs excluded)
    std::uint64_t bytesDone = 0;       // bytes fetched in this run, at most bytesTotal
    std::uint64_t bytesWholeFiles = 0;  // sizes of the planned files: what whole downloads would take
    // Sizes of every file of the release (0 when unknown): bytes in place count as done for the
    // player, so a restart or a small update shows how much of the whole release is there.
    std::uint64_t releaseBytes = 0;
    float percent = 0.0f;              // 0 to 100
    // Download speed averaged over the last few seconds (TransferRateMeter); 0 while not yet known.
    double bytesPerSecond = 0.0;
    std::string lastError;             // the most recent final failure, empty when none
    FailureKind lastErrorKind = FailureKind::Other;  // what lastError means to the player
    std::vector<std::string> blockingProcesses;  // programs that held files during failed installs
    bool idle = true;                  // no plan exists yet
    // While idle: the game files checked so far of those the release lists (0 of 0 before that).
    std::uint64_t checkedFiles = 0;
    std::uint64_t checkingTotal = 0;
    bool paused = false;               // the player paused the downloads (DownloadManager::setPaused)
    // The disk lacks room: bytes more needed and where (a mount point, UTF-8). 0 when it has room.
    // hasFailures is set while this holds; nothing downloads until DownloadManager::checkDiskSpaceAgain.
    std::uint64_t diskSpaceMoreNeeded = 0;
    std::string diskSpaceWhere;
    bool upToDate = false;             // a plan exists, it is empty and nothing failed
    // The update server could not be reached and the release installed by an earlier complete run
    // is played as it is: its version. Empty otherwise.
    std::string offlineRelease;
    bool hasFailures = false;          // lastError is set or a file failed
    std::uint64_t failedFiles = 0;     // planned files with a final failure

    // A plan exists, nothing failed and every planned file is installed (the empty plan included).
    // The play button and the game launch test exactly this.
    bool complete() const { return !idle && !hasFailures && completedFiles == totalFiles; }
};

}  // namespace quenra::patch
