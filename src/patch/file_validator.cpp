#include "patch/file_validator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "patch/safe_path.h"
#include "patch/thread_pool.h"
#include "platform/file_calls.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

// Large enough that the per-call overhead of reading vanishes next to hashing; measured in the
// validation benchmark against xxhsum.
constexpr std::size_t kHashBlockSize = 128 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
struct HashStateDeleter {
    void operator()(XXH64_state_t* state) const { XXH64_freeState(state); }
};

// Key of every regular file below the root -> its relative path as found on disk, as generic
// UTF-8 text. The on-disk spelling is kept so that a file whose name differs only by ASCII case is
// judged by its contents. Where one key is present under several spellings (possible where names
// are case-sensitive), the further spellings are kept apart; such sets are rare.
struct PresentFiles {
    std::unordered_map<std::string, std::string> first;
    std::unordered_map<std::string, std::vector<std::string>> others;

    void add(std::string key, std::string relative) {
        const auto found = first.find(key);
        if (found == first.end()) {
            first.emplace(std::move(key), std::move(relative));
        } else {
            others[std::move(key)].push_back(std::move(relative));
        }
    }
};

// Scans the root without following links. Answers false when a stop was requested.
bool scanPresentFiles(const fs::path& root, const std::stop_token& stop, PresentFiles& present) {
    return platform::walkRegularFiles(
        root, [&stop] { return !stop.stop_requested(); },
        [&present](std::string_view relative) {
            if (auto key = safeTextKey(relative)) present.add(std::move(*key), std::string(relative));
        },
        [](platform::WalkProblem problem, const fs::path& where, const std::error_code& error) {
            switch (problem) {
                case platform::WalkProblem::RootUnreadable:
                    reportPathProblem("Unable to scan directory", where, error);
                    break;
                case platform::WalkProblem::EntryUninspectable:
                    reportPathProblem("Unable to inspect file", where, error);
                    break;
                case platform::WalkProblem::FolderUnreadable:
                    reportPathProblem("Unable to continue directory scan", where, error);
                    break;
            }
        });
}

// XXH64 of everything left in `stream`, read through `block`; 0 on a read error, a failed state
// or a stop.
std::uint64_t hashStream(std::FILE* stream, std::span<unsigned char> block, const std::stop_token& stop) {
    // Reads go straight into the block; the stream's own buffer would only add a copy.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    std::unique_ptr<XXH64_state_t, HashStateDeleter> state(XXH64_createState());
    if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) return 0;

    for (;;) {
        if (std::feof(stream)) return XXH64_digest(state.get());
        if (std::ferror(stream)) return 0;
        if (stop.stop_requested()) return 0;
        const std::size_t count = std::fread(block.data(), 1, block.size(), stream);
        if (count > 0 && XXH64_update(state.get(), block.data(), count) == XXH_ERROR) return 0;
    }
}

struct SharedResult {
    std::mutex mutex;
    ValidationResult result;

    void add(std::vector<ManifestFile> ValidationResult::*list, const ManifestFile& file,
             bool counts) {
        std::lock_guard lock(mutex);
        (result.*list).push_back(file);
        if (counts) result.bytesToDownload += file.size;
    }
};

// What one pool worker found valid, merged into the result once every check is done: the common
// case, a valid file, then takes no lock.
struct WorkerFindings {
    std::vector<VerifiedFile> verified;
    std::uint64_t filesHashed = 0;
    std::uint64_t filesTrusted = 0;
    std::uint64_t bytesHashed = 0;
    std::unique_ptr<unsigned char[]> block;

    // The worker's read block, made at its first hash, so checks of many small files do not
    // allocate one each. (Not a thread_local: with MinGW's emulated thread storage, the destructor
    // of a thread_local object can run after its storage was freed when the thread ends.)
    std::span<unsigned char> hashBlock() {
        if (!block) block = std::make_unique_for_overwrite<unsigned char[]>(kHashBlockSize);
        return {block.get(), kHashBlockSize};
    }

    void countHashed(std::uint64_t bytes) {
        ++filesHashed;
        bytesHashed += bytes;
    }

    void addVerified(std::string localPath, const ManifestFile& file, const platform::FileStamp& stamp,
                     bool trusted) {
        verified.push_back({std::move(localPath), file.hash, stamp});
        if (trusted) ++filesTrusted;
    }

    void mergeInto(ValidationResult& result) {
        result.verified.insert(result.verified.end(), std::make_move_iterator(verified.begin()),
                               std::make_move_iterator(verified.end()));
        result.filesHashed += filesHashed;
        result.filesTrusted += filesTrusted;
        result.bytesHashed += bytesHashed;
    }
};

// The root as the checks use it.
struct CheckRoot {
    fs::path given;
    fs::path canonical;  // links resolved; empty when that failed
    platform::OpenFolder canonicalFolder{canonical};
};

// What a check learns from the manifest entry alone, so it can be learned while the scan of the
// folder still runs.
struct EarlyLook {
    bool safe = false;      // isSafeRelativePath
    std::string key;        // pathKey; empty when not safe
    std::string localPath;  // generic text
    // Whether the stamp below the canonical root was already taken and compared with the record;
    // `trustedStamp` is that stamp when the record trusts it.
    bool stampTaken = false;
    std::optional<platform::FileStamp> trustedStamp;
};

// With `record`, also takes the stamp of the file below the canonical root and asks the record.
EarlyLook lookEarly(const CheckRoot& root, const ManifestFile& file, const VerifiedFileRecord* record) {
    EarlyLook look;
    // The key comes from the text: converting the path once is a measurable share of a start.
    look.localPath = util::genericText(file.localPath);
    if (auto key = safeTextKey(look.localPath)) {
        look.safe = true;
        look.key = std::move(*key);
    }
    if (record && look.safe && !root.canonical.empty()) {
        look.stampTaken = true;
        const auto stamp = root.canonicalFolder.stampBelow(file.localPath);
        if (stamp && record->trusts(file, look.localPath, *stamp)) look.trustedStamp = stamp;
    }
    return look;
}

// Judges one manifest file; answers true when it was judged (missing, matching or mismatched).
bool checkFile(const CheckRoot& root, const ManifestFile& file, EarlyLook look, const std::stop_token& stop,
               const PresentFiles& present, const VerifiedFileRecord* record, SharedResult& shared,
               WorkerFindings& findings) {
    if (stop.stop_requested()) return false;
    if (!look.safe) {
        // resolveBelow refuses every unsafe path.
        shared.add(&ValidationResult::invalid, file, false);
        return false;
    }
    const auto found = present.first.find(look.key);
    const std::vector<std::string>* otherSpellings = nullptr;
    if (!present.others.empty()) {
        const auto others = present.others.find(look.key);
        if (others != present.others.end()) otherSpellings = &others->second;
    }
    // The spelling judged: the manifest's own whenever it is on disk, whatever the scan order.
    // Both texts are of safe paths, in normal form, so equal texts are equal paths.
    const std::string* onDisk = found == present.first.end() ? nullptr : &found->second;
    if (onDisk && otherSpellings && *onDisk != look.localPath) {
        for (const std::string& spelling : *otherSpellings) {
            if (spelling == look.localPath) onDisk = &spelling;
        }
    }
    // The scan reached this regular file from the root through real directories only, never
    // through a link, so resolving it below the root would answer exactly this path. Skipping the
    // file-system walk of the resolution is what keeps large manifests fast.
    const bool belowCanonicalRoot = !root.canonical.empty() && onDisk && *onDisk == look.localPath;
    fs::path target;  // built only when needed while belowCanonicalRoot
    if (!belowCanonicalRoot) {
        std::optional<fs::path> resolved = resolveBelow(root.given, file.localPath);
        if (!resolved) {
            shared.add(&ValidationResult::invalid, file, false);
            return false;
        }
        if (!onDisk) {
            shared.add(&ValidationResult::missing, file, true);
            return true;
        }
        // Same key, other letter case on disk: judge the file that is actually there.
        const auto onDiskPath = util::pathFromUtf8(*onDisk);
        auto resolvedOnDisk = onDiskPath ? resolveBelow(root.given, *onDiskPath) : std::nullopt;
        target = resolvedOnDisk ? std::move(*resolvedOnDisk) : std::move(*resolved);
    }
    if (record) {
        std::optional<platform::FileStamp> trusted;
        if (belowCanonicalRoot && look.stampTaken) {
            // The early look took the stamp this check would take: the same path below the same root.
            trusted = look.trustedStamp;
        } else {
            const auto stamp = belowCanonicalRoot ? root.canonicalFolder.stampBelow(file.localPath)
                                                  : platform::fileStamp(target);
            if (stamp && record->trusts(file, look.localPath, *stamp)) trusted = stamp;
        }
        if (trusted) {
            findings.addVerified(std::move(look.localPath), file, *trusted, true);
            return true;
        }
    }
    if (belowCanonicalRoot) target = root.canonical / file.localPath;
    // One open serves both the size and the hash: on sets of many small files the second walk of
    // the path costs as much as the hashing. A file that cannot be opened takes the long way, so it
    // is judged (and reported) exactly as before.
    std::uint64_t hash = 0;
    std::unique_ptr<std::FILE, FileCloser> stream(platform::openFile(target, "rb"));
    const auto before = stream ? platform::openFileStamp(stream.get()) : std::nullopt;
    if (before) {
        if (before->size != file.size) {
            shared.add(&ValidationResult::mismatched, file, true);
            return true;
        }
        hash = hashStream(stream.get(), findings.hashBlock(), stop);
        findings.countHashed(file.size);
        // Recorded only when nothing moved while the bytes were read.
        if (!stop.stop_requested() && hash == file.hash && platform::openFileStamp(stream.get()) == before) {
            findings.addVerified(std::move(look.localPath), file, *before, false);
        }
    } else {
        stream.reset();
        std::error_code error;
        const std::uintmax_t size = fs::file_size(target, error);
        if (error || size != file.size) {
            shared.add(&ValidationResult::mismatched, file, true);
            return true;
        }
        hash = hashFile(target, stop);
        findings.countHashed(file.size);
    }
    if (!stop.stop_requested() && hash != file.hash) {
        shared.add(&ValidationResult::mismatched, file, true);
    }
    return true;
}

// Where a managed file is on disk under the manifest's spelling and under others too (names that
// differ only by letter case), the others go: the scan order would otherwise decide which one is
// judged, and a start could fetch again a file that is already in place. The manifest's spelling
// is the one that was judged and that an update rewrites.
void removeOtherSpellings(const fs::path& root, const Manifest& manifest, const PresentFiles& present) {
    for (const ManifestFile& file : manifest.files) {
        const auto others = present.others.find(pathKey(file.localPath));
        if (others == present.others.end()) continue;
        const std::string manifestSpelling = util::genericText(file.localPath);
        std::vector<const std::string*> spellings{&present.first.at(others->first)};
        for (const std::string& spelling : others->second) spellings.push_back(&spelling);
        const bool manifestSpellingPresent =
            std::any_of(spellings.begin(), spellings.end(),
                        [&](const std::string* spelling) { return *spelling == manifestSpelling; });
        if (!manifestSpellingPresent) continue;
        for (const std::string* spelling : spellings) {
            if (*spelling == manifestSpelling) continue;
            const auto spellingPath = util::pathFromUtf8(*spelling);
            const std::optional<fs::path> resolved = spellingPath ? resolveBelow(root, *spellingPath) : std::nullopt;
            std::error_code error;
            if (resolved && !fs::remove(*resolved, error) && error) {
                reportPathProblem("Unable to remove duplicate file", *resolved, error);
            }
        }
    }
}

}  // namespace

void reportPathProblem(std::string_view what, const fs::path& path, const std::error_code& error) {
    fmt::print(stderr, "{} '{}': {}\n", what, util::genericText(path), error.message());
}

FileValidator::FileValidator(fs::path root) : root_(std::move(root)) {}

ValidationResult FileValidator::validateAgainstManifestParallel(const Manifest& manifest, std::stop_token stop,
                                                                const VerifiedFileRecord* record,
                                                                std::atomic<std::uint64_t>* checked) const {
    std::error_code error;
    fs::path canonicalRoot = fs::weakly_canonical(root_, error);
    // Without a canonical root there is no shortcut; every check resolves (and fails) on its own.
    const CheckRoot checkRoot{.given = root_, .canonical = error ? fs::path() : std::move(canonicalRoot)};

    const std::size_t fileCount = manifest.files.size();
    std::vector<WorkerFindings> findings(
        std::min<std::size_t>(processorCount(), std::max<std::size_t>(fileCount, 1)));
    std::vector<EarlyLook> early;
    PresentFiles present;
    SharedResult shared;
    std::mutex failureMutex;
    std::exception_ptr firstFailure;
    std::atomic<std::size_t> nextEarly{0};
    std::atomic<std::size_t> nextCheck{0};
    // Each worker claims the next entry until none are left (one at a time, so a few large files
    // still spread over the workers). A task per file would cost a heap task, a future and a copy
    // of the entry each, more than judging a trusted file. A throwing entry does not keep the
    // others from being done; the first failure is kept for the caller.
    const auto claimUntilDone = [&](const auto& work, std::atomic<std::size_t>& nextFile, WorkerFindings& own) {
        for (std::size_t index = nextFile++; index < fileCount; index = nextFile++) {
            if (stop.stop_requested()) return;
            try {
                work(index, own);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!firstFailure) firstFailure = std::current_exception();
            }
        }
    };
    const auto lookAhead = [&](std::size_t index, WorkerFindings&) {
        early[index] = lookEarly(checkRoot, manifest.files[index], record);
    };
    const auto check = [&](std::size_t index, WorkerFindings& own) {
        const ManifestFile& file = manifest.files[index];
        EarlyLook look = early.empty() ? lookEarly(checkRoot, file, record) : std::move(early[index]);
        checkFile(checkRoot, file, std::move(look), stop, present, record, shared, own);
        if (checked) checked->fetch_add(1, std::memory_order_relaxed);
    };
    // Declared after everything its tasks use, so that it finishes them before any of it goes.
    ThreadPool pool(findings.size());
    const auto startOnEveryWorker = [&](const auto& work, std::atomic<std::size_t>& nextFile) {
        std::vector<std::future<void>> workers;
        workers.reserve(findings.size());
        for (WorkerFindings& own : findings) {
            workers.push_back(pool.enqueue([&claimUntilDone, &work, &nextFile, ownFindings = &own] {
                claimUntilDone(work, nextFile, *ownFindings);
            }));
        }
        return workers;
    };
    const auto waitForAll = [](std::vector<std::future<void>>& workers) {
        for (auto& worker : workers) worker.get();
    };

    // With a record, the stamps are taken and compared while this thread scans the folder: most
    // files are then settled by the time the scan ends.
    std::vector<std::future<void>> earlyWork;
    if (record && !checkRoot.canonical.empty()) {
        early.resize(fileCount);
        earlyWork = startOnEveryWorker(lookAhead, nextEarly);
    }
    present.first.reserve(fileCount);
    const bool scanned = scanPresentFiles(root_, stop, present);
    // This thread helps with what the workers have not reached yet.
    WorkerFindings unused;
    if (!early.empty() && scanned) claimUntilDone(lookAhead, nextEarly, unused);
    waitForAll(earlyWork);
    if (!scanned) return {};
    if (firstFailure) std::rethrow_exception(firstFailure);

    for (WorkerFindings& own : findings) own.verified.reserve(fileCount / findings.size() + 1);
    auto checks = startOnEveryWorker(check, nextCheck);
    waitForAll(checks);
    shared.result.verified.reserve(fileCount);
    for (WorkerFindings& own : findings) own.mergeInto(shared.result);
    if (firstFailure) std::rethrow_exception(firstFailure);
    if (!present.others.empty() && !stop.stop_requested()) removeOtherSpellings(root_, manifest, present);
    return std::move(shared.result);
}

std::uint64_t hashFile(const fs::path& file, std::stop_token stop) {
    std::unique_ptr<std::FILE, FileCloser> stream(platform::openFile(file, "rb"));
    if (!stream) {
        fmt::print(stderr, "Failed to open file for hashing: {}\n", util::genericText(file));
        return 0;
    }
    std::vector<unsigned char> block(kHashBlockSize);
    return hashStream(stream.get(), block, stop);
}

}  // namespace quenra::patch
