/*
 * Plans, queues, starts and tracks the downloads of a patch, and reports their progress.
 * preparePlan resolves each manifest file below the game root and seeds its progress record from
 * any partial temporary file. queueDownloadsParallel turns manifest files into jobs in pending_.
 * processInitQueue moves due jobs into transfers on one curl multi handle, up to maxTransfers_ at
 * once. Failed attempts are requeued by scheduleRetry or recorded by recordFailure, and a full
 * disk or a pause puts running jobs back at the head of the queue. planMutex_, progressMutex_,
 * queueMutex_ and transferMutex_ each guard their own state; where two are nested, planMutex_ is
 * taken first, and snapshot reads them one at a time.
 */
#include "patch/download_manager.h"

#include <algorithm>
#include <atomic>
#include <future>
#include <system_error>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/download_transfer.h"
#include "patch/retry_policy.h"
#include "patch/safe_path.h"
#include "patch/thread_pool.h"
#include "platform/disk_space.h"
#include "platform/file_calls.h"
#include "platform/system_proxy.h"
#include "remote/cdn_client.h"
#include "util/fnv1a.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

// Fills in only the callbacks that were left empty: retries wait retryDelayMs(attempt), and
// proxies come from the platform's proxy settings for the URL.
DownloadSettings withDefaults(DownloadSettings settings) {
    if (!settings.retryDelay) settings.retryDelay = [](int attempt) { return retryDelayMs(attempt); };
    if (!settings.proxyLookup) {
        settings.proxyLookup = [](const std::string& url) { return platform::proxyForUrl(url); };
    }
    return settings;
}

// Produces message text for a path: its UTF-8 form when that conversion succeeds, otherwise the
// generic text form, so a path that cannot be converted is still named.
std::string utf8OrGeneric(const fs::path& path) {
    auto text = util::utf8FromPath(path);
    return text ? *text : util::genericText(path);
}

}  // namespace

DownloadManager::DownloadManager(DownloadSettings settings) : settings_(withDefaults(std::move(settings))) {}

// Each easy handle is detached from the multi handle before curl_multi_cleanup, because curl
// expects handles to be removed before the multi handle is freed.
DownloadManager::~DownloadManager() {
    std::lock_guard lock(transferMutex_);
    for (auto& transfer : active_) {
        if (multi_ && transfer->easy) curl_multi_remove_handle(multi_, transfer->easy);
        // The Transfer's destructor cleans up the easy handle and closes the file; the partial
        // file stays so that the next run resumes it.
    }
    active_.clear();
    if (multi_) {
        curl_multi_cleanup(multi_);
        multi_ = nullptr;
    }
}

// Calling it again once multi_ exists returns true and still resets the limits. If creating or
// configuring the handle fails, multi_ stays null, so a later call can try again.
bool DownloadManager::initialize() {
    // A C stream is only bounded by the descriptor limit here, which is far above the two
    // streams this engine keeps open; nothing to raise.
    maxTransfers_ = kMaxTransfers;
    bufferSize_ = kBufferSize;

    std::lock_guard lock(transferMutex_);
    if (multi_) return true;
    CURLM* multi = curl_multi_init();
    if (!multi) return false;
    // Total and per-host connections are both limited to maxTransfers_, with no pipelining or
    // multiplexing, and concurrent streams are capped at 100.
    const long maxTransfers = static_cast<long>(maxTransfers_);
    const bool configured =
        curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, maxTransfers) == CURLM_OK &&
        curl_multi_setopt(multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_NOTHING)) == CURLM_OK &&
        curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, maxTransfers) == CURLM_OK &&
        curl_multi_setopt(multi, CURLMOPT_MAX_CONCURRENT_STREAMS, std::min(maxTransfers, 100L)) ==
            CURLM_OK;
    if (!configured) {
        curl_multi_cleanup(multi);
        return false;
    }
    multi_ = multi;
    return true;
}

// Builds the name from two 64-bit values, each printed as 16 hex digits: the FNV-1a hash of the
// target path's native bytes, then the file's content hash. For hashes 0x1f and 0xabc the name is
// "tmp_000000000000001f_0000000000000abc". A target whose expected content changes therefore gets
// a new temporary file, and a partial file of the old content is not resumed.
fs::path DownloadManager::tempPathFor(const fs::path& target, std::uint64_t hash) const {
    // The bytes of the native text (UTF-16 units on Windows), as they are.
    const fs::path::string_type& native = target.native();
    const std::uint64_t targetHash = util::fnv1a64(
        std::string_view(reinterpret_cast<const char*>(native.data()), native.size() * sizeof(native[0])));
    return settings_.tempRoot / fmt::format("tmp_{:016x}_{:016x}", targetHash, hash);
}

// Returns how many bytes are already on disk to resume from. symlink_status does not follow links,
// so a link at the temporary path is not a regular file and gets removed. For a file size of 1000,
// a partial of 400 gives 400 and one of 1200 is deleted and gives 0. A missing file gives 0 and
// nothing is removed.
std::uint64_t DownloadManager::resumeOffsetFor(const fs::path& tempPath, std::uint64_t size) const {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(tempPath, error);
    if (status.type() == fs::file_type::not_found) return 0;
    std::uintmax_t present = 0;
    bool readable = false;
    if (!error && fs::is_regular_file(status)) {
        present = fs::file_size(tempPath, error);
        readable = !error;
    }
    if (!readable || present > size) {
        // Unreadable, not a plain file, or larger than the whole file: it cannot be the start of
        // the expected contents, so it goes and the download starts over. One of the whole size
        // (an install that the disk stopped) is verified and installed without a transfer.
        fs::remove(tempPath, error);
        return 0;
    }
    return present;
}

// totalBytes counts every listed file, including those refused as unsafe; refused files get no
// progress record. Records are keyed by the resolved target, so a target listed twice keeps one
// record but is counted twice in totalFiles_.
void DownloadManager::preparePlan(const std::vector<ManifestFile>& missing,
                                  const std::vector<ManifestFile>& mismatched,
                                  std::shared_ptr<const ListedPathKeys> listed) {
    // Resolving every target and looking at its partial file touches the disk once per file, so
    // the plan is built without any lock and swapped in at once: a snapshot taken meanwhile still
    // sees the previous state instead of waiting.
    std::unordered_map<fs::path::string_type, FileProgress> progress;
    progress.reserve(missing.size() + mismatched.size());
    std::vector<std::string> refused;
    std::uint64_t totalBytes = 0;
    // Missing files are processed first, then mismatched ones.
    for (const auto* files : {&missing, &mismatched}) {
        for (const ManifestFile& file : *files) {
            totalBytes += file.size;
            const std::optional<fs::path> target = resolveBelow(settings_.gameRoot, file.localPath);
            if (!target) {
                refused.push_back(fmt::format("Unsafe manifest path rejected: {}", utf8OrGeneric(file.localPath)));
                continue;
            }
            const std::uint64_t offset = resumeOffsetFor(tempPathFor(*target, file.hash), file.size);
            // downloaded and resumeBase both start at the resume offset. The fetched figure
            // (downloaded minus resumeBase) therefore starts at 0, and the bytes already on disk
            // count as present.
            progress[target->native()] = FileProgress{.done = false,
                                                      .downloaded = offset,
                                                      .resumeBase = offset,
                                                      .total = file.size,
                                                      .failed = false,
                                                      .message = {}};
        }
    }

    ProgressTotals totals;
    for (const auto& [key, entry] : progress) totals.add(entry);

    std::lock_guard planLock(planMutex_);
    // A null key set is replaced by an empty one, so queueDownloadsParallel can dereference it
    // without checking.
    listed_ = listed ? std::move(listed) : std::make_shared<const ListedPathKeys>();
    totalFiles_ = missing.size() + mismatched.size();
    totalBytes_ = totalBytes;
    offlineRelease_.clear();
    {
        std::lock_guard progressLock(progressMutex_);
        progress_.swap(progress);
        totals_ = totals;
        installed_.clear();
        lastError_.clear();
        blockingProcesses_.clear();
        diskShortfall_.reset();
    }
    // Cleared so that the next processInitQueue measures the disk against this plan.
    diskSpaceChecked_.store(false);
    // Recorded only after the swap, because the swap block clears lastError_ and would otherwise
    // erase these messages. recordFailure takes progressMutex_ while planMutex_ is still held,
    // which keeps the usual lock order.
    for (const std::string& message : refused) recordFailure(message, {}, {});
    prepared_ = true;
}

// Returns to the idle state that snapshot reports. The queue and the listed key set are left as
// they are, and planMutex_ is taken before progressMutex_, as in preparePlan.
void DownloadManager::clearPlan() {
    std::lock_guard planLock(planMutex_);
    offlineRelease_.clear();
    totalFiles_ = 0;
    totalBytes_ = 0;
    prepared_ = false;
    std::lock_guard progressLock(progressMutex_);
    progress_.clear();
    totals_ = {};
    installed_.clear();
    lastError_.clear();
    blockingProcesses_.clear();
    diskShortfall_.reset();
    diskSpaceChecked_.store(false);
}

// Resolves each file on a pool of min(processor count, file count) threads. Jobs join pending_ in
// the order the threads finish, not in the manifest's order. One failure does not stop the others,
// and the result is true only if every file was queued.
bool DownloadManager::queueDownloadsParallel(const std::vector<ManifestFile>& files) {
    if (files.empty()) return true;
    std::shared_ptr<const ListedPathKeys> listed;
    {
        std::lock_guard lock(planMutex_);
        listed = listed_ ? listed_ : std::make_shared<const ListedPathKeys>();
    }
    ThreadPool pool(std::min<std::size_t>(processorCount(), files.size()));
    std::vector<std::future<bool>> results;
    results.reserve(files.size());
    for (const ManifestFile& file : files) {
        // file and listed are captured by reference; they stay valid because every future is
        // waited on before the function returns.
        results.push_back(pool.enqueue([this, &file, &listed]() -> bool {
            const std::string remotePath = util::genericText(file.remotePath);
            try {
                const std::optional<fs::path> target = resolveBelow(settings_.gameRoot, file.localPath);
                if (!target) {
                    recordFailure(
                        fmt::format("Unsafe manifest path rejected: {}", utf8OrGeneric(file.localPath)), {}, {});
                    return false;
                }
                fs::path backupPath = withNameSuffix(*target, privateSuffixFor(file.localPath, kBackupSuffix, *listed));
                fs::path setAsidePath =
                    withNameSuffix(*target, privateSuffixFor(file.localPath, kPatchingSuffix, *listed));
                std::lock_guard lock(queueMutex_);
                // The first attempt is number 1, and a default notBefore is never later than now,
                // so the job is due at once.
                pending_.push_back(DownloadJob{.remotePath = remotePath,
                                               .target = *target,
                                               .size = file.size,
                                               .hash = file.hash,
                                               .attempt = 1,
                                               .notBefore = {},
                                               .source = util::genericText(file.objectPath),
                                               .sha256 = file.sha256,
                                               .chunkIndex = util::genericText(file.chunkIndexPath),
                                               .wholeOnly = false,
                                               .deltaBasis = {},
                                               .deltaRetried = false,
                                               .backupPath = std::move(backupPath),
                                               .setAsidePath = std::move(setAsidePath),
                                               .localPath = util::genericText(file.localPath)});
                return true;
            } catch (const std::exception& error) {
                recordFailure(fmt::format("Unable to queue {}: {}", remotePath, error.what()), {}, {});
                return false;
            }
        }));
    }
    bool all = true;
    // get() comes first in the expression so every future is waited on even after an earlier
    // false; written the other way round, short-circuiting would skip the wait.
    for (auto& result : results) all = result.get() && all;
    return all;
}

// exchange returns the previous value, so setting the same state again neither logs nor stops
// anything. Pausing requeues the running transfers at the head of the queue. Resuming only lets
// processInitQueue start transfers again, since it returns false while paused.
void DownloadManager::setPaused(bool paused) {
    if (paused_.exchange(paused) == paused) return;
    diag::logInfo("{}", paused ? "Downloads paused by the player" : "Downloads resumed by the player");
    {
        // The speed after a pause is measured afresh, not averaged with the time stood still.
        std::lock_guard lock(rateMutex_);
        rateMeter_.reset();
    }
    if (paused) stopActiveTransfers();
}

// Counts only records that are neither done nor failed. For a plain download with a total of 1000
// and 300 downloaded, tempBytes grows by 700; a rebuild adds the full 1000. The min() keeps a
// count above the total from wrapping around.
DiskSpaceDemand DownloadManager::diskSpaceDemand() const {
    DiskSpaceDemand demand;
    std::lock_guard lock(progressMutex_);
    for (const auto& [key, entry] : progress_) {
        if (entry.done || entry.failed) continue;
        if (entry.patchedInPlace) {
            // Only the ranges reach the temporary folder, and they are written over the file.
            demand.tempBytes += entry.rangeBytes;
            demand.overwriteBytes += entry.rangeBytes;
            continue;
        }
        // A rebuild writes the whole new file, whatever it fetches; a download what it lacks.
        demand.tempBytes += entry.rebuilt ? entry.total : entry.total - std::min(entry.downloaded, entry.total);
        demand.largestFile = std::max(demand.largestFile, entry.total);
        demand.plannedBytes += entry.total;
    }
    return demand;
}

// A recorded shortfall blocks transfers until checkDiskSpaceAgain clears it. The exchange lets
// only the caller that flips the flag run the measurement, once per plan; everyone after that is
// allowed through.
bool DownloadManager::diskSpaceAllowsTransfers() {
    {
        std::lock_guard lock(progressMutex_);
        if (diskShortfall_) return false;
    }
    if (diskSpaceChecked_.exchange(true)) return true;
    {
        std::lock_guard lock(queueMutex_);
        // With an empty queue the flag is cleared again, so the check still runs once the jobs
        // arrive.
        if (pending_.empty()) {
            // Nothing queued yet: check once the plan's jobs are there.
            diskSpaceChecked_.store(false);
            return false;
        }
    }
    planQueuedDeltas();
    const auto shortfall = findDiskShortfall(diskSpaceDemand(), settings_.gameRoot, settings_.tempRoot);
    if (!shortfall) return true;
    recordShortfall(*shortfall);
    return false;
}

void DownloadManager::recordShortfall(const DiskShortfall& shortfall) {
    {
        std::lock_guard lock(progressMutex_);
        diskShortfall_ = shortfall;
    }
    diag::logLine("ERROR", describeShortfall(shortfall));
}

// Does nothing when no shortfall is recorded; otherwise the next processInitQueue measures the
// disk again.
void DownloadManager::checkDiskSpaceAgain() {
    {
        std::lock_guard lock(progressMutex_);
        if (!diskShortfall_) return;
        diskShortfall_.reset();
    }
    diskSpaceChecked_.store(false);
    diag::logInfo("Checking the free disk space again");
}

// The file is closed first, so the size read below includes every flushed byte.
void DownloadManager::stopForFullDisk(std::unique_ptr<Transfer> transfer) {
    if (!transfer->closeFile()) diag::logWarn("Could not close the partial file of '{}'", transfer->remotePath);
    DownloadJob job = transfer->job();
    job.notBefore = {};
    if (transfer->delta) {
        // A rebuild starts over (with the plan it made) and its file only takes room meanwhile.
        diag::logWarn("The disk filled while '{}' was rebuilt from its local copy", transfer->remotePath);
        std::error_code ignored;
        fs::remove(transfer->tempPath, ignored);
    } else {
        diag::logWarn("The disk filled while '{}' was downloading; its {} bytes so far are kept",
                      transfer->remotePath, transfer->bytesOnDisk);
        // What the progress counts must match what the file really holds for the resume.
        std::error_code error;
        const std::uintmax_t kept = fs::file_size(transfer->tempPath, error);
        std::lock_guard lock(progressMutex_);
        if (!error) {
            changeProgress(transfer->progressKey, [kept](FileProgress& entry) {
                entry.downloaded = kept;
                entry.resumeBase = std::min<std::uint64_t>(entry.resumeBase, kept);
            });
        }
    }
    // The transfer is destroyed before the halt, so its handle and file are released before the
    // other transfers stop.
    transfer.reset();
    haltForFullDisk(std::move(job), settings_.tempRoot);
}

// stopActiveTransfers first puts the running jobs at the head of the queue, then this job goes in
// front of them.
void DownloadManager::haltForFullDisk(DownloadJob job, const fs::path& where) {
    job.notBefore = {};
    stopActiveTransfers();
    {
        std::lock_guard lock(queueMutex_);
        pending_.push_front(std::move(job));
    }
    // The check names the file system and the figure; a disk that reports room it cannot give
    // (blocks reserved elsewhere) still stops the run, as short by what is left to write.
    const DiskSpaceDemand demand = diskSpaceDemand();
    auto shortfall = findDiskShortfall(demand, settings_.gameRoot, settings_.tempRoot);
    // If the check finds no shortfall, one is built from the demand. The available figure is
    // capped at needed minus one; with 5000 needed and 9000 reported, available becomes 4999. If
    // the space cannot be read, the mount point is the given path and the available figure is 0.
    if (!shortfall) {
        const auto space = platform::fileSystemSpaceOf(where);
        const std::uint64_t needed = demand.tempBytes + demand.largestFile;
        shortfall = DiskShortfall{.mountPoint = space ? space->mountPoint : where,
                                  .needed = needed,
                                  .available = space ? std::min(space->availableBytes, needed > 0 ? needed - 1 : 0) : 0};
    }
    // Marks the disk as checked so that diskSpaceAllowsTransfers does not start a new measurement;
    // the recorded shortfall blocks transfers until checkDiskSpaceAgain.
    diskSpaceChecked_.store(true);
    recordShortfall(*shortfall);
}

void DownloadManager::stopActiveTransfers() {
    std::vector<std::unique_ptr<Transfer>> stopped;
    {
        // Handles are detached under the lock, while files are closed and jobs rebuilt outside it.
        std::lock_guard lock(transferMutex_);
        for (auto& transfer : active_) {
            if (multi_ && transfer->easy) curl_multi_remove_handle(multi_, transfer->easy);
            stopped.push_back(std::move(transfer));
        }
        active_.clear();
    }
    std::vector<DownloadJob> jobs;
    for (auto& transfer : stopped) {
        // Closing flushes what arrived, so the partial file holds every byte counted so far.
        if (!transfer->closeFile()) diag::logWarn("Could not close the partial file of '{}'", transfer->remotePath);
        DownloadJob job = transfer->job();
        job.notBefore = {};
        jobs.push_back(std::move(job));
        diag::logInfo("Stopped '{}' at {} of {} bytes; the partial file is kept", transfer->remotePath,
                      transfer->bytesOnDisk, transfer->size);
    }
    stopped.clear();
    std::lock_guard lock(queueMutex_);
    // Pushed to the front in reverse, so the stopped jobs sit at the head in the order they were
    // running, ahead of other queued jobs. Their cleared notBefore makes them due at once.
    for (auto job = jobs.rbegin(); job != jobs.rend(); ++job) pending_.push_front(std::move(*job));
}

bool DownloadManager::processInitQueue() {
    if (paused_.load()) return false;
    // With try_to_lock, a second concurrent caller returns false instead of waiting for the first
    // one.
    std::unique_lock initLock(initMutex_, std::try_to_lock);
    if (!initLock.owns_lock()) return false;
    if (!diskSpaceAllowsTransfers()) return false;

    std::uint64_t freeSlots = 0;
    {
        std::lock_guard lock(transferMutex_);
        freeSlots = active_.size() < maxTransfers_ ? maxTransfers_ - active_.size() : 0;
    }
    if (freeSlots == 0) return false;

    std::vector<DownloadJob> batch;
    {
        std::lock_guard lock(queueMutex_);
        const auto now = std::chrono::steady_clock::now();
        // Each job is looked at no more than once, because count is fixed at the start. Jobs not
        // yet due move to the back, and the loop stops once the free slots are filled.
        for (std::size_t looked = 0, count = pending_.size(); looked < count && batch.size() < freeSlots;
             ++looked) {
            DownloadJob job = std::move(pending_.front());
            pending_.pop_front();
            if (job.notBefore <= now) {
                batch.push_back(std::move(job));
            } else {
                pending_.push_back(std::move(job));
            }
        }
    }
    if (batch.empty()) return false;

    // The pool is destroyed at the end of this block, after every future has finished, so the
    // references into batch stay valid. The result is true if at least one transfer started.
    std::atomic<int> started{0};
    {
        ThreadPool pool(std::min<std::size_t>(processorCount(), batch.size()));
        std::vector<std::future<void>> results;
        for (const DownloadJob& job : batch) {
            results.push_back(pool.enqueue([this, &job, &started] {
                if (startTransfer(job)) started.fetch_add(1);
            }));
        }
        for (auto& result : results) result.get();
    }
    return started.load() > 0;
}

// Returns false once the attempt limit is reached, leaving the final failure to the caller. With a
// limit of 3, attempts 1 and 2 are requeued and attempt 3 returns false.
bool DownloadManager::scheduleRetry(DownloadJob job, const std::string& message, bool discardPartial) {
    if (job.attempt >= kMaxTransferAttempts) return false;
    // When the partial file is discarded, both counters go back to 0, so the next attempt starts
    // from the beginning.
    if (discardPartial) {
        std::error_code ignored;
        fs::remove(tempPathFor(job.target, job.hash), ignored);
        std::lock_guard lock(progressMutex_);
        changeProgress(job.target.native(), [](FileProgress& entry) {
            entry.downloaded = 0;
            entry.resumeBase = 0;
        });
    }
    const std::uint64_t delay = settings_.retryDelay(job.attempt);
    diag::logWarn("Transfer attempt {}/{} failed for '{}': {}; retrying in {} ms", job.attempt,
                  kMaxTransferAttempts, job.remotePath, message, delay);
    job.attempt += 1;
    // The job waits at the back of the queue, and processInitQueue skips it until this time.
    job.notBefore = std::chrono::steady_clock::now() + std::chrono::milliseconds(delay);
    std::lock_guard lock(queueMutex_);
    pending_.push_back(std::move(job));
    return true;
}

// Any named blocking process forces the FileInUse kind, and each name is listed only once. An
// empty target records only the message, without marking any file as failed.
void DownloadManager::recordFailure(const std::string& message, const fs::path& target,
                                    const std::vector<std::string>& processes, FailureKind kind) {
    {
        std::lock_guard lock(progressMutex_);
        lastError_ = message;
        lastErrorKind_ = processes.empty() ? kind : FailureKind::FileInUse;
        for (const std::string& name : processes) {
            if (std::find(blockingProcesses_.begin(), blockingProcesses_.end(), name) ==
                blockingProcesses_.end()) {
                blockingProcesses_.push_back(name);
            }
        }
        if (!target.empty()) {
            changeProgress(
                target.native(),
                [&message](FileProgress& entry) {
                    entry.done = false;
                    entry.failed = true;
                    entry.message = message;
                },
                true);
        }
    }
    if (target.empty()) {
        diag::logLine("ERROR", message);
    } else {
        diag::logError("{} (local path: '{}')", message, utf8OrGeneric(target));
    }
}

void DownloadManager::addDownloaded(const fs::path::string_type& key, std::uint64_t bytes) {
    std::lock_guard lock(progressMutex_);
    changeProgress(key, [bytes](FileProgress& entry) { entry.downloaded += bytes; });
}

// Hands over the installed list and leaves it empty, so each file is returned only once.
std::vector<VerifiedFile> DownloadManager::takeInstalledFiles() {
    std::lock_guard lock(progressMutex_);
    return std::exchange(installed_, {});
}

std::optional<FileProgress> DownloadManager::progressFor(const fs::path& target) const {
    std::lock_guard lock(progressMutex_);
    if (auto entry = progress_.find(target.native()); entry != progress_.end()) return entry->second;
    return std::nullopt;
}

// Yields an empty string when no URL can be built.
std::string DownloadManager::cdnUrlFor(std::string_view objectPath) const {
    return remote::buildCdnUrl(settings_.cdnBaseUrl, objectPath, false).value_or(std::string());
}

// Prepares a plan with no files, which snapshot reports as up to date. The version is set
// afterwards because preparePlan clears offlineRelease_.
void DownloadManager::playInstalledRelease(std::string version) {
    preparePlan({}, {});
    std::lock_guard lock(planMutex_);
    offlineRelease_ = std::move(version);
}

// fetched counts only the bytes beyond the resume point, and present counts the resumed bytes
// capped at the total. For a total of 1000, resumeBase 400 and downloaded 700, fetched is 300 and
// present is 400.
void DownloadManager::ProgressTotals::add(const FileProgress& entry) {
    completed += entry.done ? 1 : 0;
    failed += entry.failed ? 1 : 0;
    fetched += entry.downloaded > entry.resumeBase ? entry.downloaded - entry.resumeBase : 0;
    present += std::min(entry.resumeBase, entry.total);
}

void DownloadManager::ProgressTotals::remove(const FileProgress& entry) {
    // Exactly what add() counted for the same record, so the sums stay exact.
    completed -= entry.done ? 1 : 0;
    failed -= entry.failed ? 1 : 0;
    fetched -= entry.downloaded > entry.resumeBase ? entry.downloaded - entry.resumeBase : 0;
    present -= std::min(entry.resumeBase, entry.total);
}

// Each lock is taken separately, so the figures may come from slightly different moments.
ProgressSnapshot DownloadManager::snapshot() const {
    ProgressSnapshot result;
    result.checkedFiles = checkedFiles_.load(std::memory_order_relaxed);
    result.checkingTotal = checkingTotal_.load(std::memory_order_relaxed);
    result.releaseBytes = releaseBytes_.load(std::memory_order_relaxed);
    std::uint64_t totalBytes = 0;
    {
        std::lock_guard lock(planMutex_);
        result.totalFiles = totalFiles_;
        totalBytes = totalBytes_;
        result.idle = !prepared_;
        result.offlineRelease = offlineRelease_;
    }
    result.paused = paused_.load();
    {
        std::lock_guard lock(queueMutex_);
        result.queuedJobs = pending_.size();
    }
    std::uint64_t fetched = 0;
    std::uint64_t present = 0;
    {
        std::lock_guard lock(progressMutex_);
        result.completedFiles = totals_.completed;
        result.failedFiles = totals_.failed;
        fetched = totals_.fetched;
        present = totals_.present;
        result.lastError = lastError_;
        result.lastErrorKind = lastErrorKind_;
        result.blockingProcesses = blockingProcesses_;
        if (diskShortfall_) {
            // At least 1, so a recorded shortfall always shows as a need and keeps hasFailures
            // true.
            result.diskSpaceMoreNeeded = std::max<std::uint64_t>(diskShortfall_->moreNeeded(), 1);
            result.diskSpaceWhere = utf8OrGeneric(diskShortfall_->mountPoint);
        }
    }
    result.hasFailures = !result.lastError.empty() || result.failedFiles > 0 || result.diskSpaceMoreNeeded > 0;
    // Bytes already present before the run are left out. For 10000 planned bytes, 2000 present and
    // 3000 fetched, bytesTotal is 8000, bytesDone is 3000 and percent is 37.5.
    result.bytesTotal = totalBytes > present ? totalBytes - present : 0;
    result.bytesWholeFiles = totalBytes;
    result.bytesDone = std::min(result.bytesTotal, fetched);
    if (result.bytesTotal > 0) {
        result.percent = static_cast<float>(result.bytesDone) / static_cast<float>(result.bytesTotal) * 100.0f;
    } else {
        // With no bytes left to fetch, the percent shows 100 only when every planned file is
        // complete, a plan exists and nothing failed.
        result.percent =
            result.completedFiles == result.totalFiles && !result.idle && !result.hasFailures ? 100.0f : 0.0f;
    }
    // Up to date means a plan was prepared with zero files and nothing failed.
    result.upToDate = !result.hasFailures && !result.idle && result.totalFiles == 0;
    {
        std::lock_guard lock(rateMutex_);
        // The rate meter is reset whenever nothing is moving, so a later speed is not averaged
        // with idle time.
        if (result.idle || result.complete() || result.paused) {
            rateMeter_.reset();
        } else {
            rateMeter_.record(std::chrono::steady_clock::now(), result.bytesDone);
            result.bytesPerSecond = rateMeter_.bytesPerSecond();
        }
    }
    return result;
}

}  // namespace quenra::patch
