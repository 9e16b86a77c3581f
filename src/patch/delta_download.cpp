// Delta updates of the download manager: a changed local file is rebuilt in the temporary root
// from its own unchanged chunks plus range requests against the file's CDN object, then verified
// and installed like a whole download. Whatever goes wrong falls back to the whole download.
#include <algorithm>
#include <future>
#include <system_error>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "patch/delta_plan.h"
#include "patch/download_transfer.h"
#include "patch/in_place_chunks.h"
#include "remote/cdn_client.h"

namespace quenra::patch {
namespace fs = std::filesystem;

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

fs::path DownloadManager::inPlaceStagingPathFor(const fs::path& target) {
    fs::path path = target;
    path += kInPlaceStagingSuffix;
    return path;
}

std::unique_ptr<DownloadManager::DeltaReconstruction> DownloadManager::prepareDelta(const DownloadJob& job) {
    // The local copy is the target, or, when a patch in place was cut short while the target was
    // set aside, the copy it left: patching that again finishes the job.
    const fs::path staging = inPlaceStagingPathFor(job.target);
    std::error_code error;
    const fs::file_status targetStatus = fs::symlink_status(job.target, error);
    const bool targetMissing = targetStatus.type() == fs::file_type::not_found;
    const fs::path& sourcePath = targetMissing ? staging : job.target;
    if (!targetMissing) fs::remove(staging, error);  // left by an earlier run, of no use beside the target
    const fs::file_status status = fs::symlink_status(sourcePath, error);
    const std::optional<LocalFileState> sourceState =
        !error && fs::is_regular_file(status) ? localFileState(sourcePath) : std::nullopt;
    if (!sourceState || sourceState->size == 0) return nullptr;  // nothing local to build from: a plain download
    if (resumeOffsetFor(tempPathFor(job.target, job.hash), job.size) > 0) {
        return nullptr;  // an earlier whole download is part done; finishing it is the cheaper way
    }

    std::string body;
    std::string message;
    const remote::CdnClient client(settings_.cdnBaseUrl);
    if (!client.fetch(job.chunkIndex, static_cast<std::size_t>(chunkIndexSizeLimit(job.size)), body, message)) {
        diag::logInfo("Chunk index of {} is unavailable ({}); downloading the whole file", job.remotePath, message);
        return nullptr;
    }
    std::optional<ChunkIndex> wanted = parseChunkIndex(body, message);
    if (wanted && (wanted->fileSize != job.size || wanted->fileHash != job.hash)) {
        message = "it describes another version of the file";
        wanted.reset();
    }
    if (!wanted) {
        diag::logWarn("Chunk index of {} is invalid ({}); downloading the whole file", job.remotePath, message);
        return nullptr;
    }
    auto delta = std::make_unique<DeltaReconstruction>();
    delta->sourcePath = sourcePath;
    delta->sourceState = *sourceState;
    delta->source.open(sourcePath, std::ios::binary);
    if (!delta->source) {
        diag::logInfo("Local copy of {} cannot be opened for a delta update; downloading the whole file",
                      job.remotePath);
        return nullptr;
    }
    const std::uint64_t localSize = sourceState->size;
    const LocalBytesReader readLocal = streamBytesReader(delta->source);
    // Chunks still in place first: cheap, and all an in-place patch needs. When that leaves more
    // than a few blocks around any edit, something moved, and chunking the local copy finds it.
    std::optional<DeltaPlan> plan;
    if (const auto inPlace = findChunksInPlace(sourcePath, *wanted, kInPlaceRunLimit)) {
        plan = planInPlace(*wanted, *inPlace);
        refineDelta(*plan, *wanted, localSize, readLocal);
        if (longestFetch(*plan) > 2 * wanted->parameters.average) plan.reset();
    }
    if (!plan) {
        const std::optional<ChunkIndex> local = chunkLocalCopy(sourcePath, wanted->parameters, message);
        if (!local) {
            diag::logInfo("Local copy of {} cannot be read for a delta update ({}); downloading the whole file",
                          job.remotePath, message);
            return nullptr;
        }
        plan = planDelta(*wanted, *local);
        refineDelta(*plan, *wanted, local->fileSize, readLocal);
    }
    if (!isDeltaWorthwhile(*plan, job.size)) {
        diag::logInfo("Delta update of {} would fetch {} of {} bytes; downloading the whole file", job.remotePath,
                      plan->fetchBytes, job.size);
        return nullptr;
    }
    // Patching in place writes only the fetched bytes instead of a whole new file. Not for a file
    // with other names (they would change too), nor for more changed bytes than are kept to put
    // back should the patch fail half-way.
    delta->inPlace = isInPlacePlan(*plan, localSize, job.size) && plan->fetchBytes <= kInPlaceFetchLimit &&
                     fs::hard_link_count(sourcePath, error) == 1 && !error;
    diag::logInfo("Delta update of {}: {} of {} bytes to fetch in {} range(s){}", job.remotePath, plan->fetchBytes,
                  job.size, plan->rangeCount, delta->inPlace ? ", patched in place" : "");
    delta->plan = std::move(*plan);
    for (std::vector<char>& buffer : delta->buffers) buffer.resize(kCopyBlock);
    return delta;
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
                slot = std::async(std::launch::async, hash, block, size);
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
                return DeltaProgress::Failed;
            }
            {
                std::lock_guard lock(transfer.writeLock);
                if (delta.inPlace) {
                    transfer.skippedBytes += want;  // already where it belongs
                } else if (!transfer.file || std::fwrite(buffer.data(), 1, want, transfer.file) != want) {
                    finishHashing();
                    return DeltaProgress::Failed;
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
        Completed done;
        done.success = next == DeltaProgress::Complete;
        if (!done.success) {
            done.message = next == DeltaProgress::Failed
                               ? fmt::format("Unable to read the local copy of {}", transfer->remotePath)
                               : fmt::format("Unable to start transfer for {}", transfer->remotePath);
            done.discardPartial = true;
            done.retryable = true;
        }
        done.transfer = std::move(transfer);
        completed.push_back(std::move(done));
    }
}

bool DownloadManager::requestNextRange(Transfer& transfer) {
    const DeltaStep& step = transfer.delta->plan.steps[transfer.delta->nextStep];
    const std::uint64_t first = transfer.bytesOnDisk;  // the file is written front to back
    const std::string range = fmt::format("{}-{}", first, first + step.length - 1);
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
        if (auto entry = progress_.find(transfer->progressKey); entry != progress_.end()) {
            entry->second.downloaded = 0;
            entry->second.resumeBase = 0;
        }
    }
    DownloadJob job = transfer->job();
    job.wholeOnly = true;
    std::lock_guard lock(queueMutex_);
    pending_.push_back(std::move(job));
}

}  // namespace quenra::patch
