#include "patch/file_validator.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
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

    void add(fs::path relative) {
        std::string key = pathKey(relative);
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
            if (isSafeRelativePath(relative)) present.add(std::move(relative));
        }
        const fs::path current = entry.path();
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

    void countHashed(std::uint64_t bytes) {
        std::lock_guard lock(mutex);
        ++result.filesHashed;
        result.bytesHashed += bytes;
    }

    void addVerified(const ManifestFile& file, const platform::FileStamp& stamp, bool trusted) {
        std::lock_guard lock(mutex);
        result.verified.push_back({util::genericText(file.localPath), file.hash, stamp});
        if (trusted) ++result.filesTrusted;
    }
};

// Counts finished checks so that the caller sleeps once for all of them instead of once per
// future: with many small files, a wake-up per file costs more than checking it.
class CheckCompletion {
public:
    // Counts its check as finished when it goes out of scope, also when the check threw.
    class Mark {
    public:
        explicit Mark(CheckCompletion& completion) : completion_(completion) {}
        ~Mark() { completion_.finishOne(); }
        Mark(const Mark&) = delete;
        Mark& operator=(const Mark&) = delete;

    private:
        CheckCompletion& completion_;
    };

    // Waits until `count` checks have finished.
    void waitFor(std::size_t count) {
        std::unique_lock lock(mutex_);
        expected_ = count;
        finishedAll_.wait(lock, [&] { return finished_ >= expected_; });
    }

private:
    void finishOne() {
        std::lock_guard lock(mutex_);
        ++finished_;
        if (expected_ != kUnknown && finished_ >= expected_) finishedAll_.notify_one();
    }

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);
    std::mutex mutex_;
    std::condition_variable finishedAll_;
    std::size_t finished_ = 0;
    std::size_t expected_ = kUnknown;
};

// Judges one manifest file; answers true when it was judged (missing, matching or mismatched).
// `canonicalRoot` is the root with links resolved, or empty when that failed.
bool checkFile(const fs::path& root, const fs::path& canonicalRoot, const ManifestFile& file,
               const std::stop_token& stop, const PresentFiles& present, const VerifiedFileRecord* record,
               SharedResult& shared) {
    if (stop.stop_requested()) return false;
    const std::string key = pathKey(file.localPath);
    const auto found = present.first.find(key);
    const auto others = present.others.find(key);
    const std::vector<fs::path>* otherSpellings = others == present.others.end() ? nullptr : &others->second;
    // The spelling judged: the manifest's own whenever it is on disk, whatever the scan order.
    const fs::path* onDisk = found == present.first.end() ? nullptr : &found->second;
    if (onDisk && otherSpellings && *onDisk != file.localPath) {
        for (const fs::path& spelling : *otherSpellings) {
            if (spelling == file.localPath) onDisk = &spelling;
        }
    }
    const bool exactSpelling = onDisk && *onDisk == file.localPath;
    fs::path target;
    if (!canonicalRoot.empty() && exactSpelling && isSafeRelativePath(file.localPath)) {
        // The scan reached this regular file from the root through real directories only, never
        // through a link, so resolving it below the root would answer exactly this path. Skipping
        // the file-system walk of the resolution is what keeps large manifests fast.
        target = canonicalRoot / file.localPath;
    } else {
        std::optional<fs::path> resolved = resolveBelow(root, file.localPath);
        if (!resolved) {
            shared.add(&ValidationResult::invalid, file, false);
            return false;
        }
        if (!onDisk) {
            shared.add(&ValidationResult::missing, file, true);
            return true;
        }
        // Same key, other letter case on disk: judge the file that is actually there.
        auto resolvedOnDisk = resolveBelow(root, *onDisk);
        target = resolvedOnDisk ? std::move(*resolvedOnDisk) : std::move(*resolved);
    }
    // One open serves both the size and the hash: on sets of many small files the second walk of
    // the path costs as much as the hashing. A file that cannot be opened takes the long way, so it
    // is judged (and reported) exactly as before.
    if (record) {
        if (const auto stamp = platform::fileStamp(target); stamp && record->trusts(file, *stamp)) {
            shared.addVerified(file, *stamp, true);
            return true;
        }
    }
    std::uint64_t hash = 0;
    std::unique_ptr<std::FILE, FileCloser> stream(platform::openFile(target, "rb"));
    const auto before = stream ? platform::openFileStamp(stream.get()) : std::nullopt;
    if (before) {
        if (before->size != file.size) {
            shared.add(&ValidationResult::mismatched, file, true);
            return true;
        }
        hash = hashStream(stream.get(), stop);
        shared.countHashed(file.size);
        // Recorded only when nothing moved while the bytes were read.
        if (!stop.stop_requested() && hash == file.hash && platform::openFileStamp(stream.get()) == before) {
            shared.addVerified(file, *before, false);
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
        shared.countHashed(file.size);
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
    const fs::path canonicalRoot = fs::weakly_canonical(root_, error);
    // Without a canonical root there is no shortcut; every check resolves (and fails) on its own.
    const fs::path shortcutRoot = error ? fs::path() : canonicalRoot;

    SharedResult shared;
    shared.result.verified.reserve(manifest.files.size());
    CheckCompletion completion;
    std::vector<std::future<bool>> checks;
    checks.reserve(manifest.files.size());
    {
        ThreadPool pool(processorCount());
        for (const ManifestFile& file : manifest.files) {
            if (stop.stop_requested()) break;
            checks.push_back(pool.enqueue([this, &shortcutRoot, file, stop, &present, record, &shared, &completion] {
                const CheckCompletion::Mark finished(completion);
                return checkFile(root_, shortcutRoot, file, stop, present, record, shared);
            }));
        }
        completion.waitFor(checks.size());
        for (auto& check : checks) check.get();
    }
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
