#include "patch/file_validator.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <xxhash.h>

#include "patch/safe_path.h"
#include "patch/thread_pool.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = std::filesystem;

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

// Key of every regular file below the root -> its relative path as found on disk. The on-disk
// spelling is kept so that a file whose name differs only by ASCII case is judged by its contents.
// Where one key is present under several spellings (possible where names are case-sensitive), the
// further spellings are kept apart; such sets are rare.
struct PresentFiles {
    std::unordered_map<std::string, fs::path> first;
    std::unordered_map<std::string, std::vector<fs::path>> others;

    void add(std::string key, fs::path relative) {
        const auto found = first.find(key);
        if (found == first.end()) {
            first.emplace(std::move(key), std::move(relative));
        } else {
            others[std::move(key)].push_back(std::move(relative));
        }
    }
};

// The path of a scan entry relative to the scanned root. The scan yields "<root>/<rest>", so the
// rest is cut off directly; lexically_relative is the general (and much slower) fallback.
fs::path relativeBelow(const fs::path& entry, const fs::path& root) {
    constexpr auto separator = fs::path::preferred_separator;
    const fs::path::string_type& text = entry.native();
    const fs::path::string_type& prefix = root.native();
    if (!prefix.empty() && text.size() > prefix.size() + 1 && text.starts_with(prefix)) {
        const std::size_t cut = prefix.back() == separator ? prefix.size() : prefix.size() + 1;
        if (prefix.back() == separator || text[prefix.size()] == separator) {
            if (text[cut] != separator) return fs::path(text.substr(cut));
        }
    }
    return entry.lexically_relative(root);
}

// Scans the root without following links. Answers false when a stop was requested.
bool scanPresentFiles(const fs::path& root, const std::stop_token& stop, PresentFiles& present) {
    std::error_code error;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    if (error) {
        reportPathProblem("Unable to scan directory", root, error);
        return !stop.stop_requested();
    }
    fs::path::string_type current;
    for (const fs::recursive_directory_iterator end; it != end;) {
        if (stop.stop_requested()) return false;
        const fs::directory_entry& entry = *it;
        // The entry's own type as the directory listing gave it, so most entries cost no system
        // call; a link is never looked through.
        const bool link = entry.is_symlink(error);
        const bool regular = !error && !link && entry.is_regular_file(error);
        if (error) {
            reportPathProblem("Unable to inspect file", entry.path(), error);
        } else if (regular) {
            fs::path relative = relativeBelow(entry.path(), root);
            if (auto key = safePathKey(relative)) present.add(std::move(*key), std::move(relative));
        }
        // Only the text is kept for the report, in a buffer reused from entry to entry.
        current.assign(entry.path().native());
        it.increment(error);
        if (error) {
            reportPathProblem("Unable to continue directory scan", current, error);
            break;
        }
    }
    return true;
}

// XXH64 of everything left in `stream`; 0 on a read error, a failed state or a stop. The block
// is the calling thread's own, so checks of many small files do not allocate one each.
std::uint64_t hashStream(std::FILE* stream, const std::stop_token& stop) {
    thread_local const std::unique_ptr<unsigned char[]> buffer =
        std::make_unique_for_overwrite<unsigned char[]>(kHashBlockSize);
    // Reads go straight into the block; the stream's own buffer would only add a copy.
    std::setvbuf(stream, nullptr, _IONBF, 0);

    std::unique_ptr<XXH64_state_t, HashStateDeleter> state(XXH64_createState());
    if (!state || XXH64_reset(state.get(), 0) == XXH_ERROR) return 0;

    for (;;) {
        if (std::feof(stream)) return XXH64_digest(state.get());
        if (std::ferror(stream)) return 0;
        if (stop.stop_requested()) return 0;
        const std::size_t count = std::fread(buffer.get(), 1, kHashBlockSize, stream);
        if (count > 0 && XXH64_update(state.get(), buffer.get(), count) == XXH_ERROR) return 0;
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

// Judges one manifest file; answers true when it was judged (missing, matching or mismatched).
bool checkFile(const CheckRoot& root, const ManifestFile& file, const std::stop_token& stop,
               const PresentFiles& present, const VerifiedFileRecord* record, SharedResult& shared,
               WorkerFindings& findings) {
    if (stop.stop_requested()) return false;
    const std::string key = pathKey(file.localPath);
    const auto found = present.first.find(key);
    const std::vector<fs::path>* otherSpellings = nullptr;
    if (!present.others.empty()) {
        const auto others = present.others.find(key);
        if (others != present.others.end()) otherSpellings = &others->second;
    }
    // The spelling judged: the manifest's own whenever it is on disk, whatever the scan order.
    const fs::path* onDisk = found == present.first.end() ? nullptr : &found->second;
    if (onDisk && otherSpellings && *onDisk != file.localPath) {
        for (const fs::path& spelling : *otherSpellings) {
            if (spelling == file.localPath) onDisk = &spelling;
        }
    }
    const bool exactSpelling = onDisk && *onDisk == file.localPath;
    // The scan keeps safe paths only, so the same text needs no second look.
    const bool safe =
        exactSpelling && (onDisk->native() == file.localPath.native() || isSafeRelativePath(file.localPath));
    // The scan reached this regular file from the root through real directories only, never
    // through a link, so resolving it below the root would answer exactly this path. Skipping the
    // file-system walk of the resolution is what keeps large manifests fast.
    const bool belowCanonicalRoot = !root.canonical.empty() && safe;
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
        auto resolvedOnDisk = resolveBelow(root.given, *onDisk);
        target = resolvedOnDisk ? std::move(*resolvedOnDisk) : std::move(*resolved);
    }
    std::string localPath = util::genericText(file.localPath);
    if (record) {
        const auto stamp = belowCanonicalRoot ? root.canonicalFolder.stampBelow(file.localPath)
                                              : platform::fileStamp(target);
        if (stamp && record->trusts(file, localPath, *stamp)) {
            findings.addVerified(std::move(localPath), file, *stamp, true);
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
        hash = hashStream(stream.get(), stop);
        findings.countHashed(file.size);
        // Recorded only when nothing moved while the bytes were read.
        if (!stop.stop_requested() && hash == file.hash && platform::openFileStamp(stream.get()) == before) {
            findings.addVerified(std::move(localPath), file, *before, false);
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
        std::vector<const fs::path*> spellings{&present.first.at(others->first)};
        for (const fs::path& spelling : others->second) spellings.push_back(&spelling);
        const bool manifestSpellingPresent = std::any_of(
            spellings.begin(), spellings.end(), [&](const fs::path* spelling) { return *spelling == file.localPath; });
        if (!manifestSpellingPresent) continue;
        for (const fs::path* spelling : spellings) {
            if (*spelling == file.localPath) continue;
            const std::optional<fs::path> resolved = resolveBelow(root, *spelling);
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
                                                                const VerifiedFileRecord* record) const {
    PresentFiles present;
    present.first.reserve(manifest.files.size());
    if (!scanPresentFiles(root_, stop, present)) return {};

    std::error_code error;
    fs::path canonicalRoot = fs::weakly_canonical(root_, error);
    // Without a canonical root there is no shortcut; every check resolves (and fails) on its own.
    const CheckRoot checkRoot{.given = root_, .canonical = error ? fs::path() : std::move(canonicalRoot)};

    SharedResult shared;
    // Each worker claims the next entry until none are left: a task per file would cost a heap
    // task, a future and a copy of the entry each, more than judging a trusted file. One at a time,
    // so a few large files still spread over the workers.
    std::atomic<std::size_t> nextFile{0};
    std::mutex failureMutex;
    std::exception_ptr firstFailure;
    const auto checkClaimedFiles = [&](WorkerFindings& findings) {
        for (std::size_t index = nextFile++; index < manifest.files.size(); index = nextFile++) {
            if (stop.stop_requested()) return;
            try {
                checkFile(checkRoot, manifest.files[index], stop, present, record, shared, findings);
            } catch (...) {
                // The other checks still run; the first failure reaches the caller afterwards.
                std::lock_guard lock(failureMutex);
                if (!firstFailure) firstFailure = std::current_exception();
            }
        }
    };
    std::vector<WorkerFindings> findings(
        std::min<std::size_t>(processorCount(), std::max<std::size_t>(manifest.files.size(), 1)));
    {
        ThreadPool pool(findings.size());
        std::vector<std::future<void>> workers;
        workers.reserve(findings.size());
        for (WorkerFindings& own : findings) {
            own.verified.reserve(manifest.files.size() / findings.size() + 1);
            workers.push_back(pool.enqueue([&checkClaimedFiles, &own] { checkClaimedFiles(own); }));
        }
        for (auto& worker : workers) worker.get();
    }
    shared.result.verified.reserve(manifest.files.size());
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
    return hashStream(stream.get(), stop);
}

}  // namespace quenra::patch
