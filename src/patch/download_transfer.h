#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <curl/curl.h>
#include <xxhash.h>

#include "patch/chunk_index.h"
#include "patch/delta_plan.h"
#include "patch/download_manager.h"
#include "patch/failure_kind.h"
#include "platform/crypto.h"

// The private records of the download manager's transfers, shared by its source files.
namespace quenra::patch {

// One running download. Owned by the active list, then by the completion step.
struct DownloadManager::Transfer {
    Transfer() = default;
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Closes the temporary file (if open); false when the close reported an error.
    bool closeFile();
    // Writes out what the file's buffer holds; false when that failed (diskFull is set when the
    // file system is full).
    bool flushFile();
    // The job this transfer came from, for a retry.
    DownloadJob job() const;

    DownloadManager* manager = nullptr;
    CURL* easy = nullptr;
    std::FILE* file = nullptr;
    // The file's own write buffer, if any; the destructor closes the file before it goes.
    std::unique_ptr<char[]> fileBuffer;
    std::filesystem::path target;
    std::filesystem::path tempPath;
    std::filesystem::path::string_type progressKey;  // target's native text, the key of the progress map
    std::string remotePath;
    std::string source;  // as in the job
    std::string chunkIndex;  // as in the job
    bool wholeOnly = false;  // as in the job
    std::shared_ptr<const DeltaBasis> deltaBasis;  // as in the job
    bool deltaRetried = false;  // as in the job
    std::filesystem::path backupPath;    // as in the job
    std::filesystem::path setAsidePath;  // as in the job
    std::string localPath;               // as in the job
    std::uint64_t resumeOffset = 0;
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
    std::string sha256;  // expected, lower-case hex; empty: not checked
    // What a final failure of this transfer means to the player (set when it failed).
    FailureKind failureKind = FailureKind::Other;
    bool resumed = false;
    int attempt = 1;
    std::chrono::steady_clock::time_point startTime{};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::mutex writeLock;

    // Guarded by writeLock, except while a delta copy hands them to its hashing thread (see
    // advanceDelta). The contents are hashed as they are written (after the resumed prefix was
    // read back), so a finished file needs no second read.
    XXH64_state_t* hashState = nullptr;
    bool streamHashValid = false;
    // A signed release's SHA-256, hashed the same way (null when the job names none).
    std::unique_ptr<platform::Sha256Stream> sha256State;
    std::uint64_t bytesOnDisk = 0;  // resumeOffset + bytes written in this attempt
    // The server sent more than the manifest size; the transfer was cut off.
    bool oversized = false;
    std::uint64_t bytesOffered = 0;  // what the file would have held without the cut
    // bytesOnDisk may not pass it: the file size, or the end of the range being fetched.
    std::uint64_t writeLimit = 0;
    std::uint64_t rangeFirst = 0;  // first byte of the range being fetched (delta updates)

    // Set for a file rebuilt from local chunks. The file is written front to back (copies and
    // ranges in turn), so it is hashed as it grows like a whole download.
    std::unique_ptr<DeltaReconstruction> delta;
    // A patch in place writes only the fetched ranges to the temporary file: the local bytes are
    // read and hashed but skipped. bytesOnDisk counts them all, as a position in the new file.
    std::uint64_t skippedBytes = 0;
    bool rangeChecked = false;  // the answer to the current range was seen to be a 206
    // Local bytes are being copied, a slice per pass of the worker; the handle is off the network
    // meanwhile. Only touched by the download worker, with transferMutex_ held once the transfer
    // is in active_.
    bool copyPending = false;
    bool rangeRefused = false;  // the server sent something other than the range asked for
    std::string rangeProblem;   // what was wrong with it, for the log (guarded by writeLock)
    // Held back by the download limit: libcurl keeps the bytes until the transfer is woken. Only
    // touched with the manager's transfer lock held (libcurl's callbacks run under it).
    bool throttled = false;
    // A write failed because the file system is full (guarded by writeLock).
    bool diskFull = false;
};

// What a local file looked like when a rebuild was planned against it.
struct LocalFileState {
    std::uint64_t size = 0;
    std::filesystem::file_time_type written{};

    bool operator==(const LocalFileState&) const = default;
};

// The size and time of last writing of `file`; nothing when it cannot be read.
std::optional<LocalFileState> localFileState(const std::filesystem::path& file);

struct DeltaBasis {
    ChunkIndex wanted;  // the new version's chunk index, as fetched
    // The plan, made against this local copy as it was then; valid while it still is.
    std::filesystem::path sourcePath;
    LocalFileState sourceState;
    DeltaPlan plan;
    bool inPlace = false;
};

// The state of one rebuild: the plan, the next step, the local file it copies from.
struct DownloadManager::DeltaReconstruction {
    DeltaPlan plan;
    std::size_t nextStep = 0;
    // The local copy: the target, or what a patch in place that was cut short left set aside.
    std::filesystem::path sourcePath;
    LocalFileState sourceState;
    // The plan only overwrites ranges: the fetched ranges are written over the local file when the
    // rest is verified, instead of a whole new file being written (see installInPlace).
    bool inPlace = false;
    std::ifstream source;
    std::uint64_t stepCopied = 0;  // of the local step at nextStep
    std::array<std::vector<char>, 2> buffers;  // one is read and written while the other is hashed
};

// A finished transfer with its classification, waiting for verification and installation.
struct DownloadManager::Completed {
    std::unique_ptr<Transfer> transfer;
    bool success = false;
    std::string message;
    bool discardPartial = false;
    bool retryable = false;
    bool fallBack = false;  // a delta update cannot go on: fetch the whole file (message says why)
    bool diskFull = false;  // the disk filled: stop everything, keep the partial files
};

}  // namespace quenra::patch
