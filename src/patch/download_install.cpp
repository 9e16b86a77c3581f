// Verification and installation of finished downloads: size, then XXH64, then one rename over the
// target after the previous version was set aside under its backup name (private_names.h).
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/blocking_processes.h"
#include "patch/download_transfer.h"
#include "platform/disk_space.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

constexpr std::size_t kHashBlockSize = 1'048'576;

bool isOutOfSpace(const std::error_code& error) {
    return error && (error == std::errc::no_space_on_device ||
                     (error.category() == std::system_category() && platform::isOutOfSpaceError(error.value())));
}

// A new name in the folder of `target` for an interim copy. The random part keeps it apart from the
// game's files and from copies of other runs; its length does not depend on the target's name, so
// it fits wherever the target's name does.
fs::path stagingNameFor(const fs::path& target) {
    static std::mutex mutex;
    static std::mt19937_64 generator{std::random_device{}()};
    std::lock_guard lock(mutex);
    return target.parent_path() / fmt::format(".{:016x}.staging", generator());
}

// Copies `source` to a new sibling of `target` and renames that over `target`, so that even this
// fallback (used when a rename cannot cross file systems) never leaves a partial file under the
// target's name. The sibling is always a new file: an existing file is never overwritten.
bool copyIntoPlace(const fs::path& source, const fs::path& target, std::error_code& error) {
    constexpr int kNameTries = 4;
    fs::path sibling;
    bool copied = false;
    for (int tryNumber = 0; tryNumber < kNameTries && !copied; ++tryNumber) {
        sibling = stagingNameFor(target);
        copied = fs::copy_file(source, sibling, fs::copy_options::none, error);
        if (!copied && error != std::errc::file_exists) {
            // Whatever the failed copy left under the new name is its own.
            std::error_code ignored;
            fs::remove(sibling, ignored);
            return false;
        }
    }
    if (!copied) return false;
    std::error_code ignored;
    std::string flushError;
    if (!platform::flushFileToDisk(sibling, &flushError)) {
        error = std::make_error_code(std::errc::io_error);
        fs::remove(sibling, ignored);
        return false;
    }
    fs::rename(sibling, target, error);
    if (error) {
        fs::remove(sibling, ignored);
        return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint64_t> hashTempFile(const fs::path& file) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(platform::openFile(file, "rb"), &std::fclose);
    if (!stream) return std::nullopt;
    std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), &XXH64_freeState);
    if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) return std::nullopt;
    std::vector<char> buffer(kHashBlockSize);
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), stream.get());
        if (got == 0) break;
        if (XXH64_update(state.get(), buffer.data(), got) == XXH_ERROR) return std::nullopt;
    }
    if (std::ferror(stream.get())) return std::nullopt;
    return XXH64_digest(state.get());
}

std::string DownloadManager::sha256OfDownload(Transfer& transfer) {
    std::optional<platform::Sha256Digest> digest;
    if (transfer.sha256State && transfer.streamHashValid && transfer.bytesOnDisk == transfer.size) {
        digest = transfer.sha256State->finish();
    } else if (transfer.skippedBytes == 0) {
        // The stream missed bytes (a resumed prefix that could not be read): read the file again.
        std::unique_ptr<std::FILE, int (*)(std::FILE*)> stream(platform::openFile(transfer.tempPath, "rb"),
                                                               &std::fclose);
        if (!stream) return {};
        platform::Sha256Stream file;
        std::vector<char> buffer(kHashBlockSize);
        for (std::size_t got; (got = std::fread(buffer.data(), 1, buffer.size(), stream.get())) != 0;) {
            file.update(buffer.data(), got);
        }
        if (std::ferror(stream.get())) return {};
        digest = file.finish();
    }
    if (!digest) return {};
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const unsigned char byte : *digest) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

void DownloadManager::pauseBeforeTry(int tryNumber) const {
    std::this_thread::sleep_for(settings_.installPauseStep * tryNumber);
}

bool DownloadManager::renameWithTries(const fs::path& from, const fs::path& to, std::error_code& error) const {
    for (int tryNumber = 1; tryNumber <= kInstallTries; ++tryNumber) {
        fs::rename(from, to, error);
        if (!error) return true;
        if (tryNumber < kInstallTries) pauseBeforeTry(tryNumber);
    }
    return false;
}

bool DownloadManager::finishTransfer(std::unique_ptr<Transfer> transfer, bool success, std::string message,
                                     bool discardPartial, bool retryable) {
    transfer->closeFile();
    if (!success && transfer->delta) {
        if (message.empty()) message = fmt::format("Download failed: {}", transfer->remotePath);
        retryOrFallBack(std::move(transfer), message, retryable);
        return false;
    }
    if (success) {
        std::error_code error;
        // A patch in place holds only the fetched bytes; the rest is in the local file.
        const std::uintmax_t actual = fs::file_size(transfer->tempPath, error) + transfer->skippedBytes;
        if (error || actual != transfer->size) {
            message = fmt::format("Downloaded size mismatch for {} (expected {}, got {})", transfer->remotePath,
                                  transfer->size, error ? 0 : actual);
            transfer->failureKind = FailureKind::VerificationFailed;
            fs::remove(transfer->tempPath, error);
            discardPartial = true;
            retryable = true;
        } else {
            std::optional<std::uint64_t> digest;
            if (transfer->streamHashValid && transfer->bytesOnDisk == transfer->size) {
                digest = XXH64_digest(transfer->hashState);
            } else if (transfer->skippedBytes == 0) {
                digest = hashTempFile(transfer->tempPath);
            }
            // A hash of 0 means that nothing is known about the contents: it never matches.
            const bool hashMatches = digest && *digest == transfer->hash && transfer->hash != 0;
            const auto installVerified = [this, &transfer] {
                const bool inPlace = transfer->delta && transfer->delta->inPlace;
                return inPlace ? installInPlace(std::move(transfer)) : install(*transfer);
            };
            if (hashMatches && transfer->sha256.empty()) return installVerified();
            if (hashMatches) {
                const std::string sha256 = sha256OfDownload(*transfer);
                if (sha256 == transfer->sha256) return installVerified();
                // The right XXH64 with the wrong SHA-256 is not a damaged transfer but other bytes
                // than the release signed: another try would fetch the same.
                message = fmt::format("release refused: {} does not match its signed SHA-256 (expected {}, got {})",
                                      transfer->remotePath, transfer->sha256, sha256.empty() ? "unreadable" : sha256);
                retryable = false;
                transfer->failureKind = FailureKind::VerificationFailed;
            } else if (transfer->delta) {
                const std::string reason =
                    fmt::format("the rebuilt file does not match (expected {:016x}, got {})", transfer->hash,
                                digest ? fmt::format("{:016x}", *digest) : "unreadable");
                fallBackToWhole(std::move(transfer), reason);
                return false;
            } else {
                message = fmt::format("Downloaded hash mismatch for {} (expected {:016x}, got {})",
                                      transfer->remotePath, transfer->hash,
                                      digest ? fmt::format("{:016x}", *digest) : "unreadable");
                retryable = true;
                transfer->failureKind = FailureKind::VerificationFailed;
            }
            discardPartial = true;
        }
    }

    if (message.empty()) message = fmt::format("Download failed: {}", transfer->remotePath);
    if (transfer->delta) {
        if (retryable) {
            // A rebuild of the wrong size: the server's answers cannot be trusted for this file.
            fallBackToWhole(std::move(transfer), message);
            return false;
        }
        std::error_code ignored;
        fs::remove(transfer->tempPath, ignored);
        discardPartial = true;
    }
    if (retryable && scheduleRetry(transfer->job(), message, discardPartial)) return false;
    if (discardPartial) {
        std::error_code ignored;
        fs::remove(transfer->tempPath, ignored);
    }
    recordFailure(message, transfer->target, {}, transfer->failureKind);
    return false;
}

bool DownloadManager::install(Transfer& transfer) {
    const fs::path& target = transfer.target;
    const std::string& remotePath = transfer.remotePath;
    std::error_code error;

    fs::create_directories(target.parent_path(), error);
    if (isOutOfSpace(error)) return stopInstallForFullDisk(transfer);
    if (error) {
        recordFailure(fmt::format("Unable to create target directory for {}: {}", remotePath, error.message()),
                      target, {}, failureKindOf(error));
        return false;
    }

    const fs::path& backup = transfer.backupPath;
    bool staleBackupGone = false;
    for (int tryNumber = 1; tryNumber <= kInstallTries; ++tryNumber) {
        fs::remove(backup, error);  // a backup that does not exist counts as removed
        if (!error) {
            staleBackupGone = true;
            break;
        }
        if (tryNumber < kInstallTries) pauseBeforeTry(tryNumber);
    }
    if (!staleBackupGone) {
        recordFailure(fmt::format("Unable to replace stale backup for {}: {}", remotePath, error.message()), target,
                      findBlockingProcesses(backup), failureKindOf(error));
        return false;
    }

    const fs::file_status status = fs::symlink_status(target, error);
    const bool targetExists = status.type() != fs::file_type::not_found;
    if (error && targetExists) {
        recordFailure(fmt::format("Unable to inspect target for {}: {}", remotePath, error.message()), target, {},
                      failureKindOf(error));
        return false;
    }
    bool backedUp = false;
    // A folder under the target's name is never moved aside: it is not an earlier version of the
    // file, and the rename below refuses to replace it.
    if (targetExists && !fs::is_directory(status)) {
        backedUp = renameWithTries(target, backup, error);
        if (!backedUp && isOutOfSpace(error)) return stopInstallForFullDisk(transfer);
        if (!backedUp) {
            recordFailure(fmt::format("Unable to back up {}: {}", remotePath, error.message()), target,
                          findBlockingProcesses(target), failureKindOf(error));
            return false;
        }
    }

    bool installed = false;
    bool outOfSpace = false;
    std::string lastError;
    std::error_code lastErrorCode;
    for (int tryNumber = 1; tryNumber <= kInstallTries && !outOfSpace; ++tryNumber) {
        fs::rename(transfer.tempPath, target, error);
        if (!error) {
            installed = true;
            break;
        }
        lastError = error.message();
        lastErrorCode = error;
        outOfSpace = isOutOfSpace(error);
        // Across file systems the rename says so (EXDEV) and only the copy finds the disk full.
        if (!outOfSpace && copyIntoPlace(transfer.tempPath, target, error)) {
            fs::remove(transfer.tempPath, error);
            installed = true;
            break;
        }
        outOfSpace = outOfSpace || isOutOfSpace(error);
        if (tryNumber < kInstallTries && !outOfSpace) pauseBeforeTry(tryNumber);
    }

    if (!installed && !outOfSpace) {
        // A copy across file systems does not always say why it failed (a failed flush reads as an
        // input/output error): a game folder without room for the file is a full disk, whatever
        // the calls answered.
        const auto space = platform::fileSystemSpaceOf(target.parent_path());
        outOfSpace = space && space->availableBytes < transfer.size;
    }
    std::error_code ignored;
    if (installed) {
        fs::remove(backup, ignored);
        // What a patch in place that was cut short left aside is of no use any more.
        fs::remove(transfer.setAsidePath, ignored);
        markInstalled(transfer);
        return true;
    }
    if (backedUp) {
        // The previous version goes back under its name; the download stays in the temporary root.
        fs::remove(target, ignored);
        fs::rename(backup, target, ignored);
    }
    if (outOfSpace) return stopInstallForFullDisk(transfer);
    recordFailure(fmt::format("Unable to install {}: {}", remotePath, lastError), target,
                  findBlockingProcesses(target), failureKindOf(lastErrorCode));
    return false;
}

bool DownloadManager::stopInstallForFullDisk(const Transfer& transfer) {
    diag::logWarn("The disk is full: '{}' cannot be installed; the verified download is kept for the next try",
                  transfer.remotePath);
    DownloadJob job = transfer.job();
    job.attempt = 1;
    haltForFullDisk(std::move(job), transfer.target.parent_path());
    return false;
}

void DownloadManager::markInstalled(const Transfer& transfer) {
    // Taken after the install, so the record of verified files can vouch for the file next time.
    const std::optional<platform::FileStamp> stamp = platform::fileStamp(transfer.target);
    std::lock_guard lock(progressMutex_);
    if (stamp && !transfer.localPath.empty()) {
        installed_.push_back(VerifiedFile{.localPath = transfer.localPath, .hash = transfer.hash, .stamp = *stamp});
    }
    changeProgress(
        transfer.progressKey,
        [](FileProgress& entry) {
            entry.done = true;
            entry.failed = false;
            entry.message.clear();
            entry.downloaded = entry.total;
        },
        true);
}

}  // namespace quenra::patch
