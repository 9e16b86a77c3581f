// Delta updates of the download manager: a changed local file is rebuilt in the temporary root
// from its own unchanged chunks plus range requests against the file's CDN object, then verified
// and installed like a whole download. Whatever goes wrong falls back to the whole download.
#include <algorithm>
#include <cerrno>
#include <future>
#include <istream>
#include <system_error>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "patch/delta_plan.h"
#include "patch/download_transfer.h"
#include "patch/in_place_chunks.h"
#include "platform/disk_space.h"
#include "platform/file_calls.h"
#include "platform/thread.h"
#include "remote/cdn_client.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

constexpr std::size_t kCopyBlock = 4 * 1024 * 1024;

// The most a rebuild copies from the local file in one pass of the download worker: between
// slices the other transfer is served and a pause can stop the rebuild.
constexpr std::uint64_t kCopySlice = 64 * 1024 * 1024;

// Chunks not in place for longer than this mean that something moved: the in-place check stops.
constexpr std::uint64_t kInPlaceRunLimit = 4 * 1024 * 1024;

// The most bytes a patch in place overwrites: it keeps what they replace in memory until the
// patched file is back under its name.
constexpr std::uint64_t kInPlaceFetchLimit = 64 * 1024 * 1024;

std::uint64_t longestFetch(const DeltaPlan& plan) {
    std::uint64_t longest = 0;
    for (const DeltaStep& step : plan.steps) longest = step.local ? longest : std::max(longest, step.length);
    return longest;
}

}  // namespace

fs::path DownloadManager::deltaTempPathFor(const fs::path& target, std::uint64_t hash) const {
    fs::path path = tempPathFor(target, hash);
    path += ".delta";
    return path;
}

std::optional<ChunkIndex> DownloadManager::fetchChunkIndex(const DownloadJob& job) {
    std::string body;
    std::string message;
    const remote::CdnClient client(settings_.cdnBaseUrl);
    if (!client.fetch(job.chunkIndex, static_cast<std::size_t>(chunkIndexSizeLimit(job.size)), body, message)) {
        diag::logInfo("Chunk index of {} is unavailable ({}); downloading the whole file", job.remotePath, message);
        return std::nullopt;
    }
    chunkIndexBytes_.fetch_add(body.size());
    std::optional<ChunkIndex> wanted = parseChunkIndex(body, message);
    if (wanted && wanted->fileSize == job.size && wanted->fileHash == job.hash) return wanted;
    if (wanted) message = "it describes another version of the file";
    diag::logWarn("Chunk index of {} is invalid ({}); downloading the whole file", job.remotePath, message);
    return std::nullopt;
}

std::shared_ptr<const DeltaBasis> DownloadManager::planDeltaAgainst(const DownloadJob& job, ChunkIndex wanted,
                                                                    const fs::path& sourcePath,
                                                                    const LocalFileState& sourceState) {
    std::ifstream source(fs::streamPath(sourcePath), std::ios::binary);
    if (!source) {
        diag::logInfo("Local copy of {} cannot be opened for a delta update; downloading the whole file",
                      job.remotePath);
        return nullptr;
    }
    const std::uint64_t localSize = sourceState.size;
    const LocalBytesReader readLocal = streamBytesReader(source);
    // Chunks still in place first: cheap, and all an in-place patch needs. When that leaves more
    // than a few blocks around any edit, something moved, and chunking the local copy finds it.
    std::optional<DeltaPlan> plan;
    if (const auto inPlace = findChunksInPlace(sourcePath, wanted, kInPlaceRunLimit)) {
        plan = planInPlace(wanted, *inPlace);
        refineDelta(*plan, wanted, localSize, readLocal);
        if (longestFetch(*plan) > 2 * wanted.parameters.average) plan.reset();
    }
    if (!plan) {
        std::string message;
        const std::optional<ChunkIndex> local = chunkLocalCopy(sourcePath, wanted.parameters, message);
        if (!local) {
            diag::logInfo("Local copy of {} cannot be read for a delta update ({}); downloading the whole file",
                          job.remotePath, message);
            return nullptr;
        }
        plan = planDelta(wanted, *local);
        refineDelta(*plan, wanted, local->fileSize, readLocal);
    }
    if (!isDeltaWorthwhile(*plan, job.size)) {
        diag::logInfo("Delta update of {} would fetch {} of {} bytes; downloading the whole file", job.remotePath,
                      plan->fetchBytes, job.size);
        return nullptr;
    }
    auto basis = std::make_shared<DeltaBasis>();
    // Patching in place writes only the fetched bytes instead of a whole new file. Not for a file
    // with other names (they would change too), nor for more changed bytes than are kept to put
    // back should the patch fail half-way.
    std::error_code error;
    basis->inPlace = isInPlacePlan(*plan, localSize, job.size) && plan->fetchBytes <= kInPlaceFetchLimit &&
                     fs::hard_link_count(sourcePath, error) == 1 && !error;
    diag::logInfo("Delta update of {}: {} of {} bytes to fetch in {} range(s){}", job.remotePath, plan->fetchBytes,
                  job.size, plan->rangeCount, basis->inPlace ? ", patched in place" : "");
    basis->wanted = std::move(wanted);
    basis->sourcePath = sourcePath;
    basis->sourceState = sourceState;
    basis->plan = std::move(*plan);
    return basis;
}

std::shared_ptr<const DeltaBasis> DownloadManager::planJobDelta(DownloadJob& job) {
    // The local copy is the target, or, when a patch in place was cut short while the target was
    // set aside, the copy it left: patching that again finishes the job.
    const fs::path& staging = job.setAsidePath;
    std::error_code error;
    const fs::file_status targetStatus = fs::symlink_status(job.target, error);
    const bool targetMissing = targetStatus.type() == fs::file_type::not_found;
    const fs::path& sourcePath = targetMissing ? staging : job.target;
    if (!targetMissing) fs::remove(staging, error);  // left by an earlier run, of no use beside the target
    const fs::file_status status = fs::symlink_status(sourcePath, error);
    const std::optional<LocalFileState> sourceState =
        !error && fs::is_regular_file(status) ? localFileState(sourcePath) : std::nullopt;
    std::shared_ptr<const DeltaBasis> basis;
    if (sourceState && sourceState->size > 0 && resumeOffsetFor(tempPathFor(job.target, job.hash), job.size) == 0) {
        // (Without a local copy there is nothing to build from; with an earlier whole download part
        // done, finishing that is the cheaper way.)
        basis = job.deltaBasis;
        if (!basis || basis->sourcePath != sourcePath || basis->sourceState != *sourceState) {
            // The index is fetched once a run; only a local copy that changed meanwhile is planned again.
            std::optional<ChunkIndex> wanted = basis ? std::optional<ChunkIndex>(basis->wanted) : fetchChunkIndex(job);
            basis = wanted ? planDeltaAgainst(job, std::move(*wanted), sourcePath, *sourceState) : nullptr;
        }
    }
    job.deltaBasis = basis;
    job.wholeOnly = !basis;
    noteDiskUse(job);
    return basis;
}

std::unique_ptr<DownloadManager::DeltaReconstruction> DownloadManager::prepareDelta(DownloadJob& job) {
    const std::shared_ptr<const DeltaBasis> basis = planJobDelta(job);
    if (!basis) return nullptr;
    auto delta = std::make_unique<DeltaReconstruction>();
    delta->sourcePath = basis->sourcePath;
    delta->sourceState = basis->sourceState;
    delta->source.open(basis->sourcePath, std::ios::binary);
    if (!delta->source) {
        diag::logInfo("Local copy of {} cannot be opened for a delta update; downloading the whole file",
                      job.remotePath);
        job.wholeOnly = true;
        noteDiskUse(job);
        return nullptr;
    }
    delta->plan = basis->plan;
    delta->inPlace = basis->inPlace;
    for (std::vector<char>& buffer : delta->buffers) buffer.resize(kCopyBlock);
    return delta;
}

void DownloadManager::noteDiskUse(const DownloadJob& job) {
    const DeltaBasis* basis = job.wholeOnly ? nullptr : job.deltaBasis.get();
    std::lock_guard lock(progressMutex_);
    changeProgress(job.target.native(), [basis](FileProgress& entry) {
        entry.rebuilt = basis && !basis->inPlace;
        entry.patchedInPlace = basis && basis->inPlace;
        entry.rangeBytes = basis ? basis->plan.fetchBytes : 0;
    });
}

void DownloadManager::planQueuedDeltas() {
    std::vector<DownloadJob> candidates;
    {
        std::lock_guard lock(queueMutex_);
        for (const DownloadJob& job : pending_) {
            if (!job.wholeOnly && !job.chunkIndex.empty() && !job.deltaBasis) candidates.push_back(job);
        }
    }
    for (DownloadJob& job : candidates) {
        planJobDelta(job);
        std::lock_guard lock(queueMutex_);
        for (DownloadJob& queued : pending_) {
            if (queued.target == job.target && queued.hash == job.hash) {
                queued.deltaBasis = job.deltaBasis;
                queued.wholeOnly = job.wholeOnly;
            }
        }
    }
}

DownloadManager::DeltaProgress DownloadManager::advanceDelta(Transfer& transfer) {
    DeltaReconstruction& delta = *transfer.delta;
    const std::vector<DeltaStep>& steps = delta.plan.steps;
    // A copied block is hashed on other cores while the next one is read (and this one written):
    // XXH64 on one, a signed release's SHA-256 on another, which alone costs more than reading the
    // block. Blocks are hashed one at a time and in order, and the last one before this returns, so
    // the hash states are the worker's own again when the next range arrives.
    const auto hashXxh64 = [&transfer](const char* data, std::size_t length) {
        if (transfer.streamHashValid && XXH64_update(transfer.hashState, data, length) == XXH_ERROR) {
            transfer.streamHashValid = false;
        }
    };
    const auto hashSha256 = [&transfer](const char* data, std::size_t length) {
        transfer.sha256State->update(data, length);
    };
    std::future<void> hashing;
    std::future<void> hashingSha256;
    const auto finishHashing = [&hashing, &hashingSha256] {
        if (hashing.valid()) hashing.get();
        if (hashingSha256.valid()) hashingSha256.get();
    };
    const auto startHashing = [&](const char* data, std::size_t length) {
        const auto start = [](std::future<void>& slot, const auto& hash, const char* block, std::size_t size) {
            try {
                slot = platform::runAsync([&hash, block, size] { hash(block, size); });
            } catch (const std::system_error&) {
                hash(block, size);  // no thread to spare
            }
        };
        start(hashing, hashXxh64, data, length);
        if (transfer.sha256State) start(hashingSha256, hashSha256, data, length);
    };
    std::size_t current = 0;
    std::uint64_t budget = kCopySlice;
    while (delta.nextStep < steps.size() && steps[delta.nextStep].local) {
        if (budget == 0) {
            finishHashing();
            return DeltaProgress::MoreToCopy;
        }
        const DeltaStep& step = steps[delta.nextStep];
        delta.source.clear();
        delta.source.seekg(static_cast<std::streamoff>(step.sourceOffset + delta.stepCopied));
        while (delta.stepCopied < step.length && budget > 0) {
            std::vector<char>& buffer = delta.buffers[current];
            const std::size_t want = static_cast<std::size_t>(
                std::min({step.length - delta.stepCopied, budget, static_cast<std::uint64_t>(buffer.size())}));
            delta.source.read(buffer.data(), static_cast<std::streamsize>(want));
            if (static_cast<std::size_t>(delta.source.gcount()) != want) {
                finishHashing();
                return DeltaProgress::ReadFailed;
            }
            {
                std::lock_guard lock(transfer.writeLock);
                if (delta.inPlace) {
                    transfer.skippedBytes += want;  // already where it belongs
                } else {
                    errno = 0;
                    if (!transfer.file || std::fwrite(buffer.data(), 1, want, transfer.file) != want) {
                        transfer.diskFull = platform::isOutOfSpaceError(errno);
                        finishHashing();
                        return DeltaProgress::WriteFailed;
                    }
                }
                transfer.bytesOnDisk += want;
            }
            finishHashing();  // the other buffer is free again
            startHashing(buffer.data(), want);
            current ^= 1;
            delta.stepCopied += want;
            budget -= want;
        }
        if (delta.stepCopied == step.length) {
            ++delta.nextStep;
            delta.stepCopied = 0;
        }
    }
    finishHashing();
    return delta.nextStep == steps.size() ? DeltaProgress::Complete : DeltaProgress::NeedsRange;
}

void DownloadManager::advanceLocalCopies(std::vector<Completed>& completed) {
    for (auto found = active_.begin(); found != active_.end();) {
        Transfer& current = **found;
        if (!current.copyPending) {
            ++found;
            continue;
        }
        const DeltaProgress next = advanceDelta(current);
        if (next == DeltaProgress::MoreToCopy) {
            ++found;
            continue;
        }
        current.copyPending = false;
        // The next range goes out on the same handle (and connection).
        if (next == DeltaProgress::NeedsRange && requestNextRange(current) &&
            curl_multi_add_handle(multi_, current.easy) == CURLM_OK) {
            ++found;
            continue;
        }
        std::unique_ptr<Transfer> transfer = std::move(*found);
        found = active_.erase(found);
        curl_easy_cleanup(transfer->easy);
        transfer->easy = nullptr;
        completed.push_back(judgeLocalCopy(std::move(transfer), next));
    }
}

DownloadManager::Completed DownloadManager::judgeLocalCopy(std::unique_ptr<Transfer> transfer, DeltaProgress progress) {
    Completed done;
    done.success = progress == DeltaProgress::Complete;
    if (done.success && !transfer->flushFile()) {
        // The last copied bytes could not be written out: judged like a failed write.
        done.success = false;
        progress = DeltaProgress::WriteFailed;
    }
    if (progress == DeltaProgress::ReadFailed) {
        done.message = "the local file could not be read";
        done.fallBack = true;
    } else if (progress == DeltaProgress::WriteFailed) {
        // A temporary folder that fills stops the run as a full disk, like a download that fills it.
        done.diskFull = transfer->diskFull;
        done.message = "the rebuilt file could not be written";
        done.fallBack = !done.diskFull;
    } else if (progress == DeltaProgress::NeedsRange) {
        done.message = fmt::format("Unable to start transfer for {}", transfer->remotePath);
        done.retryable = true;
    }
    done.transfer = std::move(transfer);
    return done;
}

bool DownloadManager::requestNextRange(Transfer& transfer) {
    const DeltaStep& step = transfer.delta->plan.steps[transfer.delta->nextStep];
    const std::uint64_t first = transfer.bytesOnDisk;  // the file is written front to back
    const std::string range = fmt::format("{}-{}", first, first + step.length - 1);
    transfer.rangeFirst = first;
    transfer.writeLimit = first + step.length;
    transfer.rangeChecked = false;
    transfer.errorBuffer[0] = '\0';
    return curl_easy_setopt(transfer.easy, CURLOPT_RANGE, range.c_str()) == CURLE_OK;
}

void DownloadManager::fallBackToWhole(std::unique_ptr<Transfer> transfer, const std::string& reason) {
    transfer->closeFile();
    std::error_code ignored;
    fs::remove(transfer->tempPath, ignored);
    diag::logWarn("Delta update of {} falls back to a whole download: {}", transfer->remotePath, reason);
    {
        std::lock_guard lock(progressMutex_);
        changeProgress(transfer->progressKey, [](FileProgress& entry) {
            entry.downloaded = 0;
            entry.resumeBase = 0;
        });
    }
    DownloadJob job = transfer->job();
    job.wholeOnly = true;
    noteDiskUse(job);
    // The whole download is a new transfer with its own attempts, due at once.
    job.attempt = 1;
    job.notBefore = {};
    std::lock_guard lock(queueMutex_);
    pending_.push_back(std::move(job));
}

void DownloadManager::retryOrFallBack(std::unique_ptr<Transfer> transfer, const std::string& message,
                                      bool retryable) {
    // A rebuild is never resumed: a retry plans nothing again but copies and fetches afresh.
    transfer->closeFile();
    std::error_code ignored;
    fs::remove(transfer->tempPath, ignored);
    if (retryable && !transfer->deltaRetried) {
        DownloadJob job = transfer->job();
        job.deltaRetried = true;
        if (scheduleRetry(std::move(job), message, false)) return;
    }
    fallBackToWhole(std::move(transfer), message);
}

}  // namespace quenra::patch
