// Transfers of the download manager: starting one, feeding received bytes to its temporary file,
// and collecting finished ones from the multi handle.
#include "patch/download_transfer.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/retry_policy.h"
#include "platform/disk_space.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "platform/tls_trust.h"
#include "platform/transfer_handle.h"
#include "remote/cdn_client.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

// Reading the prefix of a resumed file goes in blocks of at most this size; hashPrefix sizes its
// buffer as min(length, 1 MiB), so a 300 KiB prefix is read with one 300 KiB buffer.
constexpr std::size_t kPrefixHashBlock = 1'048'576;
// The stdio buffer that startTransfer gives a whole download's temporary file through setvbuf.
constexpr std::size_t kFileWriteBuffer = 65'536;

// Feeds the first `length` bytes of `file` into `state` (and `sha256` when given); false when they
// cannot all be read.
bool hashPrefix(const fs::path& file, std::uint64_t length, XXH64_state_t* state, platform::Sha256Stream* sha256) {
    // The custom deleter closes the stream on every return path, including the early false answers
    // of the loop.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(platform::openFile(file, "rb"), &std::fclose);
    if (!stream) return false;
    std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(length, kPrefixHashBlock)));
    while (length > 0) {
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        const std::size_t got = std::fread(buffer.data(), 1, want, stream.get());
        // A short read (the file is shorter than `length`, or reading fails) answers false. Both
        // hashes take the same bytes in file order, so the stream hash of the prefix plus the
        // bytes that follow equals the hash of the whole file.
        if (got != want || XXH64_update(state, buffer.data(), got) == XXH_ERROR) return false;
        if (sha256) sha256->update(buffer.data(), got);
        length -= got;
    }
    return true;
}

// Reads a number at the front of `text` and drops it; nothing when there is none.
std::optional<std::uint64_t> takeNumber(std::string_view& text) {
    // std::from_chars accepts no sign or leading space and fails on overflow, so "+5", " 5" and a
    // number over 2^64-1 all give nothing. For "1000-1999/5000" the answer is 1000 and
    // "-1999/5000" is left.
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) return std::nullopt;
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return value;
}

// Why the answer now arriving cannot be the bytes [first, limit) of an object of `size` bytes;
// empty when its status and Content-Range say it is.
std::string rangeAnswerProblem(CURL* easy, std::uint64_t first, std::uint64_t limit, std::uint64_t size) {
    // A 200 status means the server sent the whole object instead of the range; any status other
    // than 206 is refused as well.
    long status = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    if (status == 200) return "the server ignored a range request";
    if (status != 206) return fmt::format("the server answered a range request with HTTP {}", status);
    // For first 1000, limit 2000 and size 5000 this is "bytes 1000-1999/5000"; `limit` is
    // exclusive, so the last byte asked for is limit - 1.
    const std::string asked = fmt::format("bytes {}-{}/{}", first, limit - 1, size);
    curl_header* header = nullptr;
    // Request index -1 asks libcurl for the headers of the last request, which is the answer after
    // any redirects.
    if (curl_easy_header(easy, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK || !header ||
        !header->value) {
        return fmt::format("the server answered the range {} without a Content-Range", asked);
    }
    const std::string_view value = header->value;
    std::string_view rest = value;
    constexpr std::string_view kUnit = "bytes ";
    // The unit is compared without regard to ASCII case and must be followed by at least one more
    // character.
    bool matches = rest.size() > kUnit.size() && util::equalsIgnoreAsciiCase(rest.substr(0, kUnit.size()), kUnit);
    if (matches) {
        rest.remove_prefix(kUnit.size());
        const auto from = takeNumber(rest);
        matches = from == first && !rest.empty() && rest.front() == '-';
        if (matches) rest.remove_prefix(1);
        const auto to = matches ? takeNumber(rest) : std::nullopt;
        matches = matches && to == limit - 1 && !rest.empty() && rest.front() == '/';
        if (matches) rest.remove_prefix(1);
        // The object's length may be left unknown ("*"), but not be another.
        matches = matches && (rest == "*" || takeNumber(rest) == size) && (rest.empty() || rest == "*");
    }
    // An empty string is the signal for a good answer; every refusal carries a message for the
    // log.
    if (matches) return {};
    return fmt::format("the server answered the range {} with Content-Range \"{}\"", asked, value);
}

// Sets options in order and remembers the first refusal.
class OptionSetter {
public:
    // Chained calls stop changing the handle after the first failure, and ok() reports whether
    // every call before it succeeded.
    explicit OptionSetter(CURL* easy) : easy_(easy) {}
    template <typename Value>
    OptionSetter& set(CURLoption option, Value value) {
        // After a refusal, later options are not set at all, and result_ keeps the first error
        // code.
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(easy_, option, value);
        return *this;
    }
    OptionSetter& apply(CURLcode code) {
        // The argument of apply is evaluated by the caller before the call, so the code it comes
        // from runs even when an earlier option was refused; only its result is ignored then.
        if (result_ == CURLE_OK) result_ = code;
        return *this;
    }
    bool ok() const { return result_ == CURLE_OK; }

private:
    CURL* easy_;
    CURLcode result_ = CURLE_OK;
};

}  // namespace

// The easy handle is cleaned up first; closeFile then flushes and closes the temporary file under
// writeLock, and the XXH64 state is freed last.
DownloadManager::Transfer::~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    closeFile();
    if (hashState) XXH64_freeState(hashState);
}

bool DownloadManager::Transfer::flushFile() {
    // writeLock keeps a flush from running during a write callback.
    std::lock_guard lock(writeLock);
    if (!file) return true;
    // errno is cleared first, so a value left from some earlier call is never taken for a full
    // disk.
    errno = 0;
    if (std::fflush(file) == 0) return true;
    // diskFull makes the pump route the transfer to stopForFullDisk instead of treating it as a
    // short or failed write.
    if (platform::isOutOfSpaceError(errno)) diskFull = true;
    return false;
}

bool DownloadManager::Transfer::closeFile() {
    std::lock_guard lock(writeLock);
    if (!file) return true;
    // The pointer is cleared even when fclose fails, so the destructor does not close it twice,
    // and a later write callback answers 0.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    return closed;
}

// The job is rebuilt from the transfer for a retry or a return to the queue; notBefore is the
// epoch, so the job is due at once unless the caller sets a later time.
DownloadJob DownloadManager::Transfer::job() const {
    return DownloadJob{.remotePath = remotePath,
                       .target = target,
                       .size = size,
                       .hash = hash,
                       .attempt = attempt,
                       .notBefore = {},
                       .source = source,
                       .sha256 = sha256,
                       .chunkIndex = chunkIndex,
                       .wholeOnly = wholeOnly,
                       .deltaBasis = deltaBasis,
                       .deltaRetried = deltaRetried,
                       .backupPath = backupPath,
                       .setAsidePath = setAsidePath,
                       .localPath = localPath};
}

bool DownloadManager::startTransfer(const DownloadJob& plannedJob) {
    // A copy, because prepareDelta may set the job's deltaBasis or wholeOnly, and the changed job
    // is the one that is queued or failed later.
    DownloadJob job = plannedJob;
    try {
        std::unique_ptr<DeltaReconstruction> delta;
        // A delta update is tried only while a chunk index is named and the delta update was not
        // given up; when it cannot be prepared, the job becomes a whole download for this attempt
        // and every later one.
        if (!job.wholeOnly && !job.chunkIndex.empty()) {
            delta = prepareDelta(job);
            if (!delta) job.wholeOnly = true;
        }
        const std::optional<std::string> url = remote::buildCdnUrl(
            settings_.cdnBaseUrl, job.source.empty() ? job.remotePath : job.source, false);
        // failStart either schedules a retry or records the final failure.
        if (!url) {
            failStart(job, fmt::format("Unable to create CDN URL for {}", job.remotePath));
            return false;
        }
        // The ".delta" name keeps a rebuild and a whole download of the same target from ever
        // sharing one temporary file.
        const fs::path tempPath = delta ? deltaTempPathFor(job.target, job.hash) : tempPathFor(job.target, job.hash);
        // A rebuild starts over: what an earlier one left cannot be trusted without reading it all.
        const std::uint64_t offset = delta ? 0 : resumeOffsetFor(tempPath, job.size);
        // With a resume offset the file is opened for appending; otherwise "wb" truncates whatever
        // an earlier attempt left there. For example, 40 MiB of a 100 MiB file on disk gives
        // offset 40 MiB and mode "ab".
        std::FILE* file = platform::openFile(tempPath, offset > 0 ? "ab" : "wb");
        if (!file) {
            failStart(job, fmt::format("Unable to open temporary file for {}", job.remotePath));
            return false;
        }

        auto transfer = std::make_unique<Transfer>();
        transfer->manager = this;
        transfer->file = file;
        if (!delta) {
            // TLS hands over 16 KiB at a time; through the stream's own small buffer that is two
            // system calls per record. A large buffer writes the file in big pieces.
            transfer->fileBuffer = std::make_unique_for_overwrite<char[]>(kFileWriteBuffer);
            // setvbuf must come before any other operation on the stream, as it does here; when it
            // fails the buffer is dropped and the stream keeps its default one.
            if (std::setvbuf(file, transfer->fileBuffer.get(), _IOFBF, kFileWriteBuffer) != 0) {
                transfer->fileBuffer.reset();
            }
        }
        transfer->target = job.target;
        transfer->tempPath = tempPath;
        transfer->progressKey = job.target.native();
        transfer->remotePath = job.remotePath;
        transfer->source = job.source;
        transfer->chunkIndex = job.chunkIndex;
        transfer->wholeOnly = job.wholeOnly;
        transfer->deltaBasis = job.deltaBasis;
        transfer->deltaRetried = job.deltaRetried;
        transfer->backupPath = job.backupPath;
        transfer->setAsidePath = job.setAsidePath;
        transfer->localPath = job.localPath;
        // The write callback never lets the file grow past writeLimit; for a whole download that
        // is the manifest size.
        transfer->writeLimit = job.size;
        transfer->resumeOffset = offset;
        transfer->size = job.size;
        transfer->hash = job.hash;
        transfer->sha256 = job.sha256;
        if (!job.sha256.empty()) transfer->sha256State = std::make_unique<platform::Sha256Stream>();
        transfer->resumed = offset > 0;
        transfer->attempt = job.attempt;
        transfer->startTime = std::chrono::steady_clock::now();
        // bytesOnDisk starts at the resume offset, so the write callback and the range checks
        // count from there.
        transfer->bytesOnDisk = offset;
        transfer->hashState = XXH64_createState();
        // The stream hash is usable only when the state can be made and reset and, for a resumed
        // file, the bytes already on disk are read into it; a rebuild starts at offset 0 and skips
        // that read.
        transfer->streamHashValid = transfer->hashState && XXH64_reset(transfer->hashState, 0) != XXH_ERROR &&
                                    (offset == 0 || hashPrefix(tempPath, offset, transfer->hashState,
                                                                transfer->sha256State.get()));
        if (delta) {
            // Bytes copied from the local file count as present: progress measures what is fetched.
            const std::uint64_t reused = job.size - delta->plan.fetchBytes;
            std::lock_guard lock(progressMutex_);
            changeProgress(transfer->progressKey, [reused](FileProgress& entry) {
                entry.downloaded = reused;
                entry.resumeBase = reused;
            });
        } else {
            // The counter follows what is really on disk, whatever an earlier attempt left.
            std::lock_guard lock(progressMutex_);
            // resumeBase only ever goes down: when the plan saw 40 MiB but the file now holds 0
            // bytes, it drops to 0, while bytes an earlier attempt in this run fetched stay
            // counted as fetched.
            changeProgress(transfer->progressKey, [offset](FileProgress& entry) {
                entry.downloaded = offset;
                entry.resumeBase = std::min(entry.resumeBase, offset);
            });
        }
        // A temporary file that already holds the whole size needs no network; it goes to
        // settledEarly_ without taking a slot in active_.
        if (!delta && offset > 0 && offset == job.size) {
            // Downloaded whole before (an install that found the disk full): verified and installed
            // by the next pump, never fetched again unless it does not verify.
            std::lock_guard lock(transferMutex_);
            Completed done;
            done.transfer = std::move(transfer);
            done.success = true;
            settledEarly_.push_back(std::move(done));
            return true;
        }
        if (delta) {
            transfer->delta = std::move(delta);
            // The first slice of local bytes is copied now. A rebuild wholly from local chunks, or
            // one whose local read or write failed, is settled at once; only Complete counts as
            // started.
            const DeltaProgress progress = advanceDelta(*transfer);
            if (progress != DeltaProgress::NeedsRange && progress != DeltaProgress::MoreToCopy) {
                // Judged by the next pump, like a rebuild that fails or ends between ranges.
                Completed done = judgeLocalCopy(std::move(transfer), progress);
                std::lock_guard lock(transferMutex_);
                settledEarly_.push_back(std::move(done));
                return progress == DeltaProgress::Complete;
            }
            // copyPending means local bytes still come before the first range, so the handle stays
            // off the network until advanceLocalCopies reaches it.
            transfer->copyPending = progress == DeltaProgress::MoreToCopy;
        }

        // A rebuild still copying needs the handle too, for the ranges it requests later.
        transfer->easy = platform::newTransferHandle();
        if (!transfer->easy) {
            failStart(job, fmt::format("Unable to initialize transfer for {}", job.remotePath));
            return false;
        }
        // A rebuild whose next step is a range asks for it now; one still copying asks later
        // through advanceLocalCopies.
        if (!configureTransfer(*transfer, *url) ||
            (transfer->delta && !transfer->copyPending && !requestNextRange(*transfer))) {
            transfer.reset();
            failStart(job, fmt::format("Unable to configure transfer for {}", job.remotePath));
            return false;
        }

        bool refused = false;
        {
            std::lock_guard lock(transferMutex_);
            // The slot count and the pause are checked again under the lock. The job returns to
            // the back of the queue, with any wholeOnly or deltaBasis that prepareDelta gave it.
            if (active_.size() >= maxTransfers_ || paused_.load()) {
                // Another thread took the slot meanwhile, or the player paused: not a failure,
                // the job waits its turn.
                transfer.reset();
                std::lock_guard queueLock(queueMutex_);
                pending_.push_back(job);
                return false;
            }
            // A rebuild still copying joins active_ without being added to the multi handle, yet
            // it holds one of the maxTransfers_ slots; without a multi handle the start is
            // refused.
            if (!multi_ || (!transfer->copyPending && curl_multi_add_handle(multi_, transfer->easy) != CURLM_OK)) {
                refused = true;
            } else {
                active_.push_back(std::move(transfer));  // a rebuild still copying joins the network later
            }
        }
        if (refused) {
            transfer.reset();
            failStart(job, fmt::format("Unable to start transfer for {}", job.remotePath));
            return false;
        }
        return true;
    } catch (const std::exception& error) {
        failStart(job, fmt::format("Unable to prepare {}: {}", job.remotePath, error.what()));
    } catch (...) {
        failStart(job, fmt::format("Unable to prepare {}", job.remotePath));
    }
    return false;
}

bool DownloadManager::configureTransfer(Transfer& transfer, const std::string& url) {
    CURL* easy = transfer.easy;
    // The error buffer is cleared so that a message left by an earlier range is never reported for
    // this one.
    transfer.errorBuffer[0] = '\0';
    OptionSetter options(easy);
    // HTTPS only, for the first request and every redirect (at most 5); FAILONERROR turns an HTTP
    // status of 400 or more into a failure; below 256 bytes per second for 90 seconds the transfer
    // is aborted; the receive buffer is min(1 MiB, 512 KiB) = 512 KiB; CURLOPT_PRIVATE points back
    // to the transfer.
    options.set(CURLOPT_URL, url.c_str())
        .set(CURLOPT_WRITEFUNCTION, &DownloadManager::writeCallback)
        .set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer))
        .set(CURLOPT_XFERINFOFUNCTION, &DownloadManager::transferInfoCallback)
        .set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer))
        .set(CURLOPT_ERRORBUFFER, transfer.errorBuffer)
        .set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_TCP_NODELAY, 1L)
        .set(CURLOPT_FRESH_CONNECT, 0L)
        .set(CURLOPT_FORBID_REUSE, 0L)
        .set(CURLOPT_MAXCONNECTS, static_cast<long>(maxTransfers_))
        .set(CURLOPT_NOPROGRESS, 0L)
        .set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, 5L)
        .set(CURLOPT_PROTOCOLS_STR, "https")
        .set(CURLOPT_REDIR_PROTOCOLS_STR, "https")
        .set(CURLOPT_FAILONERROR, 1L)
        .set(CURLOPT_NOSIGNAL, 1L)
        .set(CURLOPT_HAPPY_EYEBALLS_TIMEOUT_MS, 200L)
        .set(CURLOPT_CONNECTTIMEOUT_MS, 30000L)
        .set(CURLOPT_SSL_VERIFYPEER, 1L)
        .set(CURLOPT_SSL_VERIFYHOST, 2L)
        .set(CURLOPT_BUFFERSIZE, std::min(static_cast<long>(bufferSize_), kCurlBufferLimit))
        .set(CURLOPT_TCP_KEEPALIVE, 1L)
        .set(CURLOPT_TCP_KEEPIDLE, 120L)
        .set(CURLOPT_TCP_KEEPINTVL, 60L)
        .set(CURLOPT_LOW_SPEED_LIMIT, 256L)
        .set(CURLOPT_LOW_SPEED_TIME, 90L)
        .set(CURLOPT_PRIVATE, static_cast<void*>(&transfer))
        .apply(platform::applySystemTrustStore(easy));
    // Only a whole download can be resumed (a rebuild starts at offset 0); libcurl then asks for
    // the bytes from resumeOffset to the end.
    if (transfer.resumed) {
        options.set(CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(transfer.resumeOffset));
    }
    if (!options.ok()) return false;
    const std::optional<std::string> noProxy;
    // The network settings depend on the attempt number; the system proxy is looked up only for
    // attempts where wantsSystemProxy says so, otherwise an empty optional is passed.
    const NetworkFallback fallback =
        networkFallbackFor(transfer.attempt, wantsSystemProxy(transfer.attempt) ? systemProxy(url) : noProxy);
    return applyNetworkFallback(easy, fallback) == CURLE_OK;
}

const std::optional<std::string>& DownloadManager::systemProxy(const std::string& url) {
    // std::call_once runs the lookup at most once, with the URL of the first transfer that asks;
    // other callers wait for it and then share its answer whatever their URL, and an empty proxy
    // string counts as none.
    std::call_once(proxyOnce_, [&] {
        proxy_ = settings_.proxyLookup(url);
        if (proxy_ && !proxy_->empty()) {
            diag::logLine("INFO", platform::systemProxyFoundText());
        } else {
            proxy_.reset();
            diag::logLine("DEBUG", platform::systemProxyMissingText());
        }
    });
    return proxy_;
}

void DownloadManager::failStart(const DownloadJob& job, const std::string& message) {
    // A failed start keeps the partial file (discardPartial false); only when no retry is
    // scheduled is the failure recorded, with no blocking processes and kind Other.
    if (scheduleRetry(job, message, false)) return;
    recordFailure(message, job.target, {});
}

// Any answer other than `size * count` makes libcurl abort the transfer with a write error; the
// pump then judges it by the flags set here.
std::size_t DownloadManager::writeCallback(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    if (!transfer || !data) return 0;
    const std::size_t bytes = size * count;
    // writeLock keeps flushFile and closeFile from running in the middle of this write.
    std::lock_guard lock(transfer->writeLock);
    if (!transfer->file) return 0;
    if (transfer->delta && !transfer->rangeChecked) {
        // A server that ignores ranges sends the whole file with 200, and one that sends other
        // bytes than asked says so in its Content-Range: stop before they are written.
        transfer->rangeChecked = true;
        // Nothing of the range is written yet, so bytesOnDisk is its first byte: with 4 MiB copied
        // from the local file and the range [4 MiB, 6 MiB) asked for, the answer must say "bytes
        // 4194304-6291455/size".
        transfer->rangeProblem = rangeAnswerProblem(transfer->easy, transfer->bytesOnDisk, transfer->writeLimit,
                                                    transfer->size);
        if (!transfer->rangeProblem.empty()) {
            transfer->rangeRefused = true;
            return 0;
        }
    }
    const std::uint64_t limit = transfer->writeLimit;
    // The comparison avoids adding bytesOnDisk and bytes, which could overflow. For example, with
    // limit 100, 90 bytes on disk and a 16-byte block, 16 > 10 marks the transfer oversized with
    // 106 bytes offered.
    if (transfer->bytesOnDisk > limit || bytes > limit - transfer->bytesOnDisk) {
        // More than the manifest promises: a lying or endless body never grows the file past it.
        transfer->oversized = true;
        transfer->bytesOffered = transfer->bytesOnDisk + bytes;
        return 0;
    }
    // A pause keeps the held bytes in libcurl, which passes the same bytes to this callback again
    // once the transfer is resumed.
    if (!transfer->manager->limiter_.tryTake(bytes)) {
        // libcurl keeps these bytes and stops reading the socket until the transfer is woken.
        transfer->throttled = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    errno = 0;
    const std::size_t written = std::fwrite(data, 1, bytes, transfer->file);
    // A short write caused by a full disk sets diskFull; any short count also aborts the transfer,
    // since it differs from what libcurl offered.
    if (written < bytes && platform::isOutOfSpaceError(errno)) transfer->diskFull = true;
    // Both hashes and the progress counter advance only by the bytes fwrite accepted, so they
    // match what the file receives.
    if (written > 0) {
        if (transfer->streamHashValid && XXH64_update(transfer->hashState, data, written) == XXH_ERROR) {
            transfer->streamHashValid = false;
        }
        if (transfer->sha256State) transfer->sha256State->update(data, written);
        transfer->bytesOnDisk += written;
        transfer->manager->addDownloaded(transfer->progressKey, written);
    }
    return written;
}

// A nonzero answer would abort the transfer.
int DownloadManager::transferInfoCallback(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    // Nobody observes speed here; the transfer always goes on.
    return 0;
}

// Called from pumpTransfers with transferMutex_ held. Each call starts one place further along, so
// with two throttled transfers and room for only one, they take turns: count 2 and nextToWake_ 0
// give the order 1, 0, and the next call gives 0, 1.
void DownloadManager::wakeThrottledTransfers() {
    const std::size_t count = active_.size();
    if (count == 0) return;
    nextToWake_ = (nextToWake_ + 1) % count;
    for (std::size_t looked = 0; looked < count; ++looked) {
        Transfer& transfer = *active_[(nextToWake_ + looked) % count];
        // Every throttled transfer is checked against the limiter again, so one that cannot pass
        // now stays held while a later one may still be woken.
        if (!transfer.throttled || !transfer.easy || !limiter_.mayPass()) continue;
        transfer.throttled = false;
        // Hands over the bytes held back at once; the write callback may hold the transfer again.
        curl_easy_pause(transfer.easy, CURLPAUSE_CONT);
    }
}

// Setting the limit it already has changes and logs nothing.
void DownloadManager::setDownloadLimit(std::uint64_t bytesPerSecond) {
    if (limiter_.limit() == bytesPerSecond) return;
    limiter_.setLimit(bytesPerSecond);
    if (bytesPerSecond == 0) {
        diag::logInfo("Download limit off");
    } else {
        diag::logInfo("Download limit set to {} bytes per second", bytesPerSecond);
    }
}

void DownloadManager::waitForActivity(std::chrono::milliseconds limit) {
    {
        std::lock_guard lock(transferMutex_);
        // Local bytes waiting to be copied: no reason to wait for the network.
        if (std::any_of(active_.begin(), active_.end(), [](const auto& transfer) { return transfer->copyPending; })) {
            return;
        }
        if (multi_ && !active_.empty()) {
            // transferMutex_ stays held while polling, so another thread that needs it waits up to
            // `limit`; a failed poll falls through to a plain sleep of `limit`.
            if (curl_multi_poll(multi_, nullptr, 0, static_cast<int>(limit.count()), nullptr) == CURLM_OK) return;
        }
    }
    std::this_thread::sleep_for(limit);
}

// Under transferMutex_ the finished transfers are collected; verifying, installing, retrying and
// falling back run after the lock is released.
void DownloadManager::pumpTransfers() {
    std::vector<Completed> completed;
    bool initialized = true;
    {
        std::lock_guard lock(transferMutex_);
        if (!multi_) {
            initialized = false;
        } else {
            // Throttled transfers are woken before the perform, so the bytes released to them are
            // handled in this same round.
            wakeThrottledTransfers();
            int running = 0;
            const CURLMcode performed = curl_multi_perform(multi_, &running);
            // When the multi handle itself fails, every transfer is taken off and ended as
            // retryable with its partial file kept.
            if (performed != CURLM_OK) {
                const std::string message =
                    fmt::format("Download engine failed: {}", curl_multi_strerror(performed));
                for (auto& transfer : active_) {
                    curl_multi_remove_handle(multi_, transfer->easy);
                    curl_easy_cleanup(transfer->easy);
                    transfer->easy = nullptr;
                    completed.push_back(Completed{.transfer = std::move(transfer),
                                                  .success = false,
                                                  .message = message,
                                                  .discardPartial = false,
                                                  .retryable = true});
                }
                active_.clear();
            } else {
                int left = 0;
                // All completion messages are drained in this loop; other message kinds are
                // skipped.
                while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
                    if (message->msg != CURLMSG_DONE) continue;
                    CURL* easy = message->easy_handle;
                    const CURLcode code = message->data.result;
                    auto found = std::find_if(active_.begin(), active_.end(),
                                              [easy](const auto& transfer) { return transfer->easy == easy; });
                    if (found == active_.end()) continue;
                    long status = 0;
                    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
                    Transfer& current = **found;
                    // A range of a rebuild is done only when it arrived whole with 206, with
                    // nothing refused or oversized. The handle leaves the network but is kept for
                    // the next range, and the transfer keeps its slot in active_.
                    const bool rangeDone = current.delta && !current.rangeRefused && !current.oversized &&
                                           code == CURLE_OK && status == 206 &&
                                           current.bytesOnDisk == current.writeLimit;
                    if (rangeDone) {
                        // One range is in: what follows from the local file is copied below, a
                        // slice per pass, then the next range goes out.
                        curl_multi_remove_handle(multi_, easy);
                        ++current.delta->nextStep;
                        current.copyPending = true;
                        continue;
                    }
                    std::unique_ptr<Transfer> transfer = std::move(*found);
                    active_.erase(found);

                    Completed done;
                    // What the file's buffer still holds goes out now, so that the disk filling
                    // up is seen as such and not as a short file.
                    const bool flushed = transfer->flushFile();
                    if (transfer->diskFull) {
                        done.diskFull = true;
                    } else if (!flushed) {
                        done.message = fmt::format("Unable to write the temporary file of {}", transfer->remotePath);
                        done.retryable = true;
                    } else if (transfer->rangeRefused) {
                        done.message = transfer->rangeProblem;
                        done.fallBack = true;
                    } else if (transfer->delta && code == CURLE_OK && status != 206) {
                        done.message = fmt::format("the server answered a range request with HTTP {}", status);
                        done.fallBack = true;
                    } else if (transfer->delta && transfer->oversized) {
                        done.message = fmt::format("the server sent more than the {} bytes of a range request",
                                                   transfer->writeLimit - transfer->rangeFirst);
                        done.fallBack = true;
                    } else if (transfer->delta && code == CURLE_OK && transfer->bytesOnDisk != transfer->writeLimit) {
                        done.message = fmt::format("the answer to a range request ended {} bytes early",
                                                   transfer->writeLimit - transfer->bytesOnDisk);
                        done.fallBack = true;
                    } else if (transfer->oversized) {
                        done.message = fmt::format("Downloaded size mismatch for {} (expected {}, got {})",
                                                   transfer->remotePath, transfer->size, transfer->bytesOffered);
                        transfer->failureKind = FailureKind::VerificationFailed;
                        done.discardPartial = true;
                        done.retryable = true;
                    } else {
                        // libcurl ends a range request that got a plain 2xx answer with its range
                        // error; the server simply ignored the range, which is what the policy
                        // calls a rejected resume.
                        const bool rangeIgnored = transfer->resumed && code == CURLE_RANGE_ERROR &&
                                                  status >= 200 && status <= 299 && status != 206;
                        const TransferOutcome outcome =
                            classifyTransfer(rangeIgnored ? CURLE_OK : code, status, transfer->resumed,
                                             rangeIgnored ? std::string_view() : std::string_view(transfer->errorBuffer));
                        done.success = outcome.success;
                        done.message = outcome.message;
                        transfer->failureKind = failureKindOf(rangeIgnored ? CURLE_OK : code, status);
                        done.discardPartial = outcome.discardPartial;
                        done.retryable = outcome.retryable;
                    }
                    curl_multi_remove_handle(multi_, easy);
                    curl_easy_cleanup(easy);
                    // The handle pointer is cleared so the destructor does not clean it up a
                    // second time.
                    transfer->easy = nullptr;
                    done.transfer = std::move(transfer);
                    completed.push_back(std::move(done));
                }
            }
            // Local copies are advanced after the network messages, so a range that finished in
            // this perform copies its next slice in the same pump; copies that end or fail join
            // `completed`.
            advanceLocalCopies(completed);
            // Transfers settled before reaching the network are judged in the same pass and then
            // dropped from settledEarly_.
            for (Completed& done : settledEarly_) completed.push_back(std::move(done));
            settledEarly_.clear();
        }
    }
    // Without a multi handle a failure with no target is recorded, and nothing else happens in
    // this pump.
    if (!initialized) {
        recordFailure("Download engine is not initialized", {}, {});
        return;
    }
    for (Completed& done : completed) {
        // A full disk stops every transfer through stopForFullDisk, a range problem falls back to
        // the whole download, and everything else goes to finishTransfer for verification and
        // installation or a retry.
        if (done.diskFull) {
            stopForFullDisk(std::move(done.transfer));
            continue;
        }
        if (done.fallBack) {
            fallBackToWhole(std::move(done.transfer), done.message);
            continue;
        }
        finishTransfer(std::move(done.transfer), done.success, std::move(done.message), done.discardPartial,
                       done.retryable);
    }
}

}  // namespace quenra::patch
