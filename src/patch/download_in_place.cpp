// Installation of a verified patch in place. The local file is set aside under a name of its own,
// the fetched ranges are written over it, and it goes back under its name: only the changed bytes
// are written, where a rebuild writes the whole new file. Under its own name the file is always
// one whole version; while it is set aside it is missing, never half-patched.
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "diag/log.h"
#include "patch/blocking_processes.h"
#include "patch/download_transfer.h"
#include "platform/file_calls.h"
#include "platform/files.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

constexpr std::size_t kCopyBlock = 4 * 1024 * 1024;

// Bytes a patch overwrote, to put back should it fail half-way.
struct ReplacedRange {
    std::uint64_t offset = 0;
    std::string bytes;
};

// Writes the fetched ranges of `plan` (in `patch`, one after another) over `file`, keeping what
// they replace in `replaced`. False when a read or a write failed.
bool applyPatch(const DeltaPlan& plan, std::istream& patch, std::fstream& file, std::vector<ReplacedRange>& replaced) {
    std::uint64_t offset = 0;
    std::string fresh;
    for (const DeltaStep& step : plan.steps) {
        if (!step.local) {
            const auto length = static_cast<std::streamsize>(step.length);
            std::string old(step.length, '\0');
            fresh.resize(step.length);
            file.seekg(static_cast<std::streamoff>(offset));
            if (!file.read(old.data(), length) || !patch.read(fresh.data(), length)) return false;
            replaced.push_back({offset, std::move(old)});
            file.seekp(static_cast<std::streamoff>(offset));
            if (!file.write(fresh.data(), length)) return false;
        }
        offset += step.length;
    }
    return static_cast<bool>(file.flush());
}

bool restoreReplaced(std::fstream& file, const std::vector<ReplacedRange>& replaced) {
    file.clear();
    for (const ReplacedRange& range : replaced) {
        file.seekp(static_cast<std::streamoff>(range.offset));
        file.write(range.bytes.data(), static_cast<std::streamsize>(range.bytes.size()));
    }
    return static_cast<bool>(file.flush());
}

// Writes the new file of a patch to `destination`, the local bytes from `source` and the fetched
// ones from `patch`, hashing it again on the way: true when it holds `hash`.
bool writeRebuiltCopy(const DeltaPlan& plan, const fs::path& source, const fs::path& patch, const fs::path& destination,
                      std::uint64_t hash) {
    std::ifstream local(fs::streamPath(source), std::ios::binary);
    std::ifstream fetched(fs::streamPath(patch), std::ios::binary);
    std::ofstream out(fs::streamPath(destination), std::ios::binary | std::ios::trunc);
    std::unique_ptr<XXH64_state_t, XXH_errorcode (*)(XXH64_state_t*)> state(XXH64_createState(), &XXH64_freeState);
    if (!local || !fetched || !out || !state || XXH64_reset(state.get(), 0) == XXH_ERROR) return false;
    std::vector<char> buffer(kCopyBlock);
    for (const DeltaStep& step : plan.steps) {
        std::istream& from = step.local ? static_cast<std::istream&>(local) : fetched;
        if (step.local) local.seekg(static_cast<std::streamoff>(step.sourceOffset));
        for (std::uint64_t left = step.length; left > 0;) {
            const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            if (!from.read(buffer.data(), want) || !out.write(buffer.data(), want) ||
                XXH64_update(state.get(), buffer.data(), static_cast<std::size_t>(want)) == XXH_ERROR) {
                return false;
            }
            left -= static_cast<std::uint64_t>(want);
        }
    }
    out.close();
    return out && XXH64_digest(state.get()) == hash;
}

}  // namespace

std::optional<LocalFileState> localFileState(const fs::path& file) {
    std::error_code error;
    LocalFileState state;
    state.size = fs::file_size(file, error);
    if (error) return std::nullopt;
    state.written = fs::last_write_time(file, error);
    if (error) return std::nullopt;
    return state;
}

bool DownloadManager::installInPlace(std::unique_ptr<Transfer> transfer) {
    DeltaReconstruction& delta = *transfer->delta;
    delta.source.close();  // Windows refuses to rename a file that this process holds open
    const fs::path& target = transfer->target;
    const fs::path& staging = transfer->setAsidePath;
    std::error_code error;
    std::error_code ignored;
    if (delta.sourcePath != staging && !renameWithTries(target, staging, error)) {
        fs::remove(transfer->tempPath, ignored);
        recordFailure(fmt::format("Unable to back up {}: {}", transfer->remotePath, error.message()), target,
                      findBlockingProcesses(target), failureKindOf(error));
        return false;
    }
    const auto putBack = [&] {
        if (delta.sourcePath == target) fs::rename(staging, target, ignored);
    };
    // The verified hash covers the local bytes as they were read; and what is written to must be
    // that file itself, not a link put in its place meanwhile.
    const fs::file_status status = fs::symlink_status(staging, error);
    if (error || !fs::is_regular_file(status) || localFileState(staging) != delta.sourceState ||
        fs::hard_link_count(staging, error) != 1 || error) {
        putBack();
        fallBackToWhole(std::move(transfer), "the local file changed during the update");
        return false;
    }
    // A program that opened the file before it was set aside would see the patch as it happens.
    if (!findBlockingProcesses(staging).empty()) {
        putBack();
        diag::logInfo("{} is open in another program; its new version is written as a new file", transfer->remotePath);
        return installRebuiltCopy(std::move(transfer));
    }

    bool applied = false;
    {
        std::ifstream patch(fs::streamPath(transfer->tempPath), std::ios::binary);
        std::fstream file(fs::streamPath(staging), std::ios::in | std::ios::out | std::ios::binary);
        std::vector<ReplacedRange> replaced;
        applied = patch && file && applyPatch(delta.plan, patch, file, replaced);
        if (!applied && file.is_open() && !restoreReplaced(file, replaced)) {
            // Neither version: it stays set aside, where the next run patches it again.
            fs::remove(transfer->tempPath, ignored);
            recordFailure(fmt::format("Unable to patch {}: the file could not be written", transfer->remotePath),
                          target, {});
            return false;
        }
    }
    std::string flushError;
    if (applied && !platform::flushFileToDisk(staging, &flushError)) {
        diag::logWarn("Unable to flush the patched {}: {}", transfer->remotePath, flushError);
    }
    if (!applied) {
        putBack();
        fallBackToWhole(std::move(transfer), "the local file could not be patched");
        return false;
    }

    const bool installed = renameWithTries(staging, target, error);
    fs::remove(transfer->tempPath, ignored);
    if (!installed) {
        // The new version stays set aside; the next run finds every chunk in it and only renames it.
        recordFailure(fmt::format("Unable to install {}: {}", transfer->remotePath, error.message()), target,
                      findBlockingProcesses(target), failureKindOf(error));
        return false;
    }
    markInstalled(*transfer);
    return true;
}

bool DownloadManager::installRebuiltCopy(std::unique_ptr<Transfer> transfer) {
    const DeltaReconstruction& delta = *transfer->delta;
    const fs::path copy = tempPathFor(transfer->target, transfer->hash);
    const bool written = writeRebuiltCopy(delta.plan, delta.sourcePath, transfer->tempPath, copy, transfer->hash);
    std::error_code ignored;
    fs::remove(transfer->tempPath, ignored);
    if (!written) {
        fs::remove(copy, ignored);
        fallBackToWhole(std::move(transfer), "the new version could not be written from the local file");
        return false;
    }
    // From here on it is a finished download.
    transfer->tempPath = copy;
    return install(*transfer);
}

}  // namespace quenra::patch
