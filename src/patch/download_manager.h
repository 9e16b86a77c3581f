#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <curl/curl.h>

#include "patch/bandwidth_limiter.h"
#include "patch/chunk_index.h"
#include "patch/disk_space_check.h"
#include "patch/failure_kind.h"
#include "patch/manifest.h"
#include "patch/private_names.h"
#include "patch/progress_snapshot.h"
#include "patch/transfer_rate_meter.h"
#include "patch/verified_file_record.h"
#include "patch/transfer_hooks.h"

// The download engine of a patch run: fetches the game files that validation found missing or
// different from the CDN over HTTPS (libcurl multi interface, at most two transfers at a time),
// writes each to a temporary file in the temporary root (resumed across attempts and runs with
// range requests), verifies size and XXH64 and installs it over its target with a ".bak" backup.
// A changed local file whose entry names a chunk index is instead rebuilt from its own unchanged
// chunks plus range requests for the rest (delta_download.cpp), and installed the same way; any
// trouble with that falls back to the whole download.
//
// Threads: the manifest worker plans and queues (preparePlan, queueDownloadsParallel); the
// download worker drives transfers (processInitQueue, pumpTransfers) and runs the installation;
// any thread may take a snapshot or ask cdnUrlFor. libcurl's callbacks run inside pumpTransfers.
// Lock nesting: plan -> progress; transfer -> queue; transfer -> a transfer's write lock ->
// progress. The snapshot takes plan, queue and progress one after the other, never two at once.
namespace quenra::patch {

struct DownloadSettings {
    std::string cdnBaseUrl;            // absolute https URL of the CDN
    std::filesystem::path gameRoot;    // absolute game directory; every target lies below it
    std::filesystem::path tempRoot;    // folder of the partial downloads "tmp_..."
    // Empty: the retry policy's jittered delay (retryDelayMs). Tests pass short pauses.
    RetryDelayFunction retryDelay;
    // Pause unit between installation tries (150, 300, 450 ms in production).
    std::chrono::milliseconds installPauseStep{150};
    // Empty: the system's proxy configuration. Asked at most once per manager.
    ProxyLookupFunction proxyLookup;
};

// What a delta update of one file learned once and keeps for the file's later attempts in the
// run: the chunk index, and the plan made against the local copy (download_transfer.h).
struct DeltaBasis;

struct LocalFileState;

// One file to fetch; copied freely.
struct DownloadJob {
    std::string remotePath;          // published path, generic form, used for the URL and messages
    std::filesystem::path target;    // absolute install path below the game root
    std::uint64_t size = 0;          // expected size in bytes
    std::uint64_t hash = 0;          // expected XXH64
    int attempt = 1;                 // 1 for a new job, raised by each retry
    std::chrono::steady_clock::time_point notBefore{};  // earliest start; epoch for a new job
    std::string source{};            // CDN object to fetch, generic form; empty: remotePath
    std::string sha256{};            // expected SHA-256 (lower-case hex) of a signed release; empty: not checked
    std::string chunkIndex{};        // CDN object of the version's chunk index; empty: none
    bool wholeOnly = false;          // a delta update was given up: fetch the whole file
    // Set once a delta update found its chunk index: a later attempt neither fetches it again nor,
    // while the local file is unchanged, reads the local file to plan again.
    std::shared_ptr<const DeltaBasis> deltaBasis{};
    bool deltaRetried = false;       // the delta update already had its one retry after a transient failure
    // The patcher's own files beside the target (private_names.h): its previous version while the
    // new one is installed, and the file set aside while it is patched in place.
    std::filesystem::path backupPath{};
    std::filesystem::path setAsidePath{};
    std::string localPath{};         // generic UTF-8 path below the game root, as the manifest lists it
};

// Progress of one planned file.
struct FileProgress {
    bool done = false;              // installed
    std::uint64_t downloaded = 0;   // bytes of the file on disk (resumed bytes included)
    std::uint64_t resumeBase = 0;   // bytes already on disk when the plan was made
    std::uint64_t total = 0;        // manifest size
    bool failed = false;            // a final failure was recorded
    std::string message;            // the final failure, empty otherwise
    // Once a delta update is planned: the file is rebuilt in the temporary folder, or patched in
    // place with only `rangeBytes` fetched and written over it. Neither: a whole download.
    bool rebuilt = false;
    bool patchedInPlace = false;
    std::uint64_t rangeBytes = 0;
};

class DownloadManager {
public:
    static constexpr std::uint64_t kMaxTransfers = 2;
    static constexpr std::uint64_t kBufferSize = 1'048'576;
    static constexpr long kCurlBufferLimit = 524'288;
    static constexpr int kInstallTries = 4;

    explicit DownloadManager(DownloadSettings settings);
    // Abandons active transfers; their temporary files stay for the next run.
    ~DownloadManager();

    DownloadManager(const DownloadManager&) = delete;
    DownloadManager& operator=(const DownloadManager&) = delete;

    // Creates the multi handle with its options; false when libcurl refuses. Call once.
    bool initialize();

    // Starts a plan: the missing and then the mismatched files, with any partial files that an
    // earlier run left. Clears earlier progress, lastError and blockingProcesses. `listed` holds
    // every file of the release, so that no file of the patcher's own takes a listed name; null
    // (tests) means none of those names is listed.
    void preparePlan(const std::vector<ManifestFile>& missing, const std::vector<ManifestFile>& mismatched,
                     std::shared_ptr<const ListedPathKeys> listed = nullptr);

    // Forgets the plan and its progress, so the snapshot is idle (and nothing counts as complete)
    // until the next preparePlan: a new verification pass is about to start. Only while no
    // transfer runs and nothing is queued.
    void clearPlan();

    // Queues one job per file (in parallel); true when every file was queued.
    bool queueDownloadsParallel(const std::vector<ManifestFile>& files);

    // Starts transfers for due jobs while slots are free; true when at least one started.
    // Called by the download worker; a second concurrent call answers false at once.
    bool processInitQueue();

    // Advances every transfer without waiting, then verifies and installs (or retries) the
    // finished ones. Download worker only.
    void pumpTransfers();

    // Waits at most `limit` for network activity on the running transfers (or simply `limit`
    // when none runs), so the download worker reacts to arriving data at once instead of after a
    // blind pause. Download worker only.
    void waitForActivity(std::chrono::milliseconds limit);

    // Pauses or resumes the downloads; any thread. Pausing stops every running transfer before it
    // returns: its partial file stays and its job waits at the front of the queue, and nothing
    // starts until resumed. Resuming lets the jobs start again, each with a range request from
    // where its file stopped. A manager destroyed while paused leaves the partial files for the
    // next run, as it does while running.
    void setPaused(bool paused);
    bool paused() const { return paused_.load(); }

    // "Try again" after the disk lacked room: the next round of the download worker checks the
    // free space again and starts the transfers when the plan fits. Any thread.
    void checkDiskSpaceAgain();

    // The player's download limit for all transfers together, in bytes per second; 0 turns it
    // off. Any thread; it applies to running transfers from their next bytes.
    void setDownloadLimit(std::uint64_t bytesPerSecond);
    std::uint64_t downloadLimit() const { return limiter_.limit(); }

    // The URL of a CDN object (no cache-busting query); empty when the path is refused.
    std::string cdnUrlFor(std::string_view objectPath) const;

    // A consistent copy of the progress; any thread.
    ProgressSnapshot snapshot() const;

    // The files installed since the plan was made (or since the last call), each with the stamp
    // taken just after its install, for the record of verified files. Any thread.
    std::vector<VerifiedFile> takeInstalledFiles();

    // Bytes of chunk indexes fetched by this manager.
    std::uint64_t chunkIndexBytes() const { return chunkIndexBytes_.load(); }

    // The check of the game files before a plan exists: it begins with `total` files, and the
    // checker counts each one that ended in the answer of checkedFilesCounter (the snapshot shows both).
    void beginChecking(std::uint64_t total) {
        checkedFiles_.store(0);
        checkingTotal_.store(total);
    }
    std::atomic<std::uint64_t>& checkedFilesCounter() { return checkedFiles_; }
    // The size of the whole release being installed (every file it lists), for the progress the
    // player sees: what is already in place counts as done.
    void setReleaseSize(std::uint64_t bytes) { releaseBytes_.store(bytes); }

    // The single place where a final failure of a file is stored and logged at ERROR. `target`
    // may be empty; process names already known are not added twice. `kind` is what it means to
    // the player (a file held by a named process is always FileInUse).
    void recordFailure(const std::string& message, const std::filesystem::path& target,
                       const std::vector<std::string>& processes, FailureKind kind = FailureKind::Other);

    // tempRoot / "tmp_{fnv1a(target):016x}_{hash:016x}".
    std::filesystem::path tempPathFor(const std::filesystem::path& target, std::uint64_t hash) const;
    // The same name with ".delta": where a file is rebuilt from local chunks.
    std::filesystem::path deltaTempPathFor(const std::filesystem::path& target, std::uint64_t hash) const;

    const std::filesystem::path& gameRoot() const { return settings_.gameRoot; }

    // The run plays the installed release `version` without the update server (an empty plan);
    // snapshots carry it in offlineRelease until the next plan.
    void playInstalledRelease(std::string version);
    const std::filesystem::path& tempRoot() const { return settings_.tempRoot; }

    // Progress of one planned target (for tests and diagnostics).
    std::optional<FileProgress> progressFor(const std::filesystem::path& target) const;

private:
    struct Transfer;
    struct Completed;
    struct DeltaReconstruction;
    // MoreToCopy: a slice of local bytes was copied and more follow before the next range.
    // ReadFailed, WriteFailed: the local file could not be read, the rebuilt one not written.
    enum class DeltaProgress { NeedsRange, Complete, ReadFailed, WriteFailed, MoreToCopy };

    bool startTransfer(const DownloadJob& job);
    // Takes every running transfer off the network and queues its job again, first in line.
    void stopActiveTransfers();
    // The plan's demand on the disk from the progress records.
    DiskSpaceDemand diskSpaceDemand() const;
    // Before the first transfer of a plan (and after "Try again"): false, with the shortfall
    // recorded and logged, when the plan does not fit.
    bool diskSpaceAllowsTransfers();
    // A write found the disk full: every transfer stops with its partial file kept, and the
    // shortfall is recorded as if the check had found it.
    void stopForFullDisk(std::unique_ptr<Transfer> transfer);
    // Every transfer stops with its partial file kept, `job` waits first in line, and the shortfall
    // is recorded (on the file system of `where` when the check finds none): the status shows the
    // disk-space message with "Try again".
    void haltForFullDisk(DownloadJob job, const std::filesystem::path& where);
    void recordShortfall(const DiskShortfall& shortfall);
    // The rebuild of the job's file from its local copy; null when it is to be downloaded whole.
    // Plans it (planJobDelta) unless the job's plan still holds.
    std::unique_ptr<DeltaReconstruction> prepareDelta(DownloadJob& job);
    // Makes sure job.deltaBasis is a plan against the local copy as it is now, fetching the chunk
    // index only when the job has none yet; without one the job becomes a whole download
    // (wholeOnly). Records what the file will write on disk. Answers the basis or null.
    std::shared_ptr<const DeltaBasis> planJobDelta(DownloadJob& job);
    // Records in the file's progress what finishing the job writes on disk (a whole download, a
    // rebuild, or a patch in place).
    void noteDiskUse(const DownloadJob& job);
    // Plans every queued delta update that has no plan yet, so the disk-space check counts what
    // each really writes. Download worker, before the check.
    void planQueuedDeltas();
    // The job's chunk index from the CDN, counted in chunkIndexBytes_; nothing (logged) when it is
    // unavailable, invalid or describes another version.
    std::optional<ChunkIndex> fetchChunkIndex(const DownloadJob& job);
    // Plans the rebuild against the local copy; null (logged) when the file is better downloaded
    // whole.
    std::shared_ptr<const DeltaBasis> planDeltaAgainst(const DownloadJob& job, ChunkIndex wanted,
                                                       const std::filesystem::path& sourcePath,
                                                       const LocalFileState& sourceState);
    // Copies the local bytes that come next in a rebuilt file, at most one slice of them.
    DeltaProgress advanceDelta(Transfer& transfer);
    // With transferMutex_ held: a slice more for every rebuild with local bytes to copy; one that
    // reaches a range goes back on the network, one that ends or fails goes to `completed`.
    void advanceLocalCopies(std::vector<Completed>& completed);
    // A rebuild that stopped copying local bytes (complete, failed, or unable to go back on the
    // network), as the pump judges finished transfers.
    Completed judgeLocalCopy(std::unique_ptr<Transfer> transfer, DeltaProgress progress);
    bool requestNextRange(Transfer& transfer);
    // Gives up the delta update of a transfer's file: queues the whole download at once, logged
    // with the reason.
    void fallBackToWhole(std::unique_ptr<Transfer> transfer, const std::string& reason);
    // A delta update that failed: one more try after a transient failure (`retryable`), the whole
    // download for anything else.
    void retryOrFallBack(std::unique_ptr<Transfer> transfer, const std::string& message, bool retryable);
    void failStart(const DownloadJob& job, const std::string& message);
    bool scheduleRetry(DownloadJob job, const std::string& message, bool discardPartial);
    bool finishTransfer(std::unique_ptr<Transfer> transfer, bool success, std::string message,
                        bool discardPartial, bool retryable);
    bool install(Transfer& transfer);
    // An install that the disk stopped: the previous version is back (by the caller), the verified
    // download stays in the temporary root, and the run halts as for a full disk. Answers false.
    bool stopInstallForFullDisk(const Transfer& transfer);
    // Installs a verified patch in place: sets the local file aside, writes the fetched ranges over
    // it and puts it back under its name (download_in_place.cpp).
    bool installInPlace(std::unique_ptr<Transfer> transfer);
    // Writes the whole new file of a verified patch into the temporary root and installs that like
    // a download: for a local file that something else still has open.
    bool installRebuiltCopy(std::unique_ptr<Transfer> transfer);
    // The finished file's progress record says installed.
    void markInstalled(const Transfer& transfer);
    // The finished download's SHA-256 as lower-case hex; empty when it cannot be had.
    static std::string sha256OfDownload(Transfer& transfer);
    std::uint64_t resumeOffsetFor(const std::filesystem::path& tempPath, std::uint64_t size) const;
    bool configureTransfer(Transfer& transfer, const std::string& url);
    const std::optional<std::string>& systemProxy(const std::string& url);
    void pauseBeforeTry(int tryNumber) const;
    // Renames `from` to `to`, trying kInstallTries times with a growing pause (a program may hold
    // the file for a moment); `error` holds the last failure.
    bool renameWithTries(const std::filesystem::path& from, const std::filesystem::path& to,
                         std::error_code& error) const;
    void addDownloaded(const std::filesystem::path::string_type& key, std::uint64_t bytes);
    // Lets transfers that the download limit held back go on once it allows. Holds transferMutex_.
    void wakeThrottledTransfers();

    static std::size_t writeCallback(char* data, std::size_t size, std::size_t count, void* user);
    static int transferInfoCallback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    DownloadSettings settings_;
    std::uint64_t maxTransfers_ = kMaxTransfers;
    std::uint64_t bufferSize_ = kBufferSize;

    std::once_flag proxyOnce_;
    std::optional<std::string> proxy_;

    mutable std::mutex queueMutex_;
    std::deque<DownloadJob> pending_;

    mutable std::mutex transferMutex_;
    CURLM* multi_ = nullptr;
    std::vector<std::unique_ptr<Transfer>> active_;
    // Settled before reaching the network (a rebuild wholly from local chunks, or one whose copy
    // failed): judged, verified and installed by the next pump.
    std::vector<Completed> settledEarly_;

    mutable std::mutex progressMutex_;
    // Keyed by the target's native text. Changed only through changeProgress (or replaced whole
    // with totals_), so that the totals stay in step.
    std::unordered_map<std::filesystem::path::string_type, FileProgress> progress_;
    // What the snapshot counts over the records, kept up to date as they change, so that a
    // snapshot costs the same for a plan of 100 files or 100,000.
    struct ProgressTotals {
        std::uint64_t completed = 0;  // records done
        std::uint64_t failed = 0;     // records failed
        std::uint64_t fetched = 0;    // sum of downloaded - resumeBase where positive
        std::uint64_t present = 0;    // sum of min(resumeBase, total)
        void add(const FileProgress& entry);
        void remove(const FileProgress& entry);
    };
    ProgressTotals totals_;
    // With progressMutex_ held: applies `change` to the record of `key` (made first when `create`)
    // and keeps totals_ in step; false when there is no such record.
    template <typename Change>
    bool changeProgress(const std::filesystem::path::string_type& key, Change&& change, bool create = false) {
        auto entry = progress_.find(key);
        if (entry == progress_.end()) {
            if (!create) return false;
            entry = progress_.emplace(key, FileProgress{}).first;
        } else {
            totals_.remove(entry->second);
        }
        change(entry->second);
        totals_.add(entry->second);
        return true;
    }
    std::string lastError_;
    FailureKind lastErrorKind_ = FailureKind::Other;
    std::vector<std::string> blockingProcesses_;
    std::vector<VerifiedFile> installed_;

    mutable std::mutex planMutex_;
    std::shared_ptr<const ListedPathKeys> listed_;
    std::uint64_t totalFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    bool prepared_ = false;

    std::mutex initMutex_;
    std::atomic<bool> paused_{false};
    std::atomic<std::uint64_t> chunkIndexBytes_{0};  // bytes of chunk indexes fetched by this manager
    std::atomic<std::uint64_t> checkedFiles_{0};
    std::atomic<std::uint64_t> checkingTotal_{0};
    std::atomic<std::uint64_t> releaseBytes_{0};
    // Whether the free space was checked for the current plan; cleared by a new plan and by
    // checkDiskSpaceAgain. Download worker only, apart from the clearing.
    std::atomic<bool> diskSpaceChecked_{false};
    std::optional<DiskShortfall> diskShortfall_;  // guarded by progressMutex_
    BandwidthLimiter limiter_;
    // Where the next round of waking throttled transfers begins, so that neither always goes first.
    std::size_t nextToWake_ = 0;

    // Fed by every snapshot; guarded by its own lock, taken after the others are released.
    mutable std::mutex rateMutex_;
    mutable TransferRateMeter rateMeter_;
    std::string offlineRelease_;  // guarded by planMutex_
};

// XXH64 (seed 0) of a file's contents read in 1 MiB blocks; nothing when it cannot be opened or read.
std::optional<std::uint64_t> hashTempFile(const std::filesystem::path& file);

}  // namespace quenra::patch
