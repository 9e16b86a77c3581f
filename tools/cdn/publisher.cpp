#include "publisher.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <system_error>
#include <thread>

#include "background_flush.h"
#include "build_records.h"
#include "build_scan.h"
#include "build_warnings.h"
#include "cdn_files.h"
#include "cdn_layout.h"
#include "cdn_lock.h"
#include "content_copy.h"
#include "live_release.h"
#include "patch/file_validator.h"
#include "patch/manifest.h"
#include "patch/safe_path.h"
#include "patcher_object.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "history_rebuild.h"
#include "release_history.h"
#include "remote/configuration.h"
#include "remote/release_info.h"
#include "test_hook.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kFirstVersion = "1.0.0";
// How much a publish copies before the disk is asked to write it, while the next files are read.
constexpr std::uint64_t kEarlyFlushBytes = 64ull * 1024 * 1024;

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto [outerIt, innerIt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerIt == outer.end();
}

// This publish's own staging folder, removed with whatever is left in it on every way out; one
// left by a killed publish is removed by the next holder of the lock.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        if (created_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
            fs::remove(path_.parent_path(), ignored);  // only when no other staging folder is in it
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool create(std::string& error) {
        std::error_code code;
        fs::create_directories(path_.parent_path(), code);
        if (code || !fs::create_directory(path_, code)) {
            error = fmt::format("cannot create the staging folder '{}': {}", path_.string(),
                                code ? code.message() : "it exists already");
            return false;
        }
        created_ = true;
        return true;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool created_ = false;
};

// Where a new file lands in the CDN folder, after checking that nothing in the way blocks it.
std::optional<fs::path> plannedTarget(const fs::path& cdnRoot, std::string_view name, std::string& error) {
    const std::optional<fs::path> target = patch::resolveBelow(cdnRoot, *patch::pathFromNetworkText(name));
    if (!target) {
        error = fmt::format("'{}' would land outside the CDN folder (a link inside it leads out)", name);
        return std::nullopt;
    }
    std::error_code code;
    if (fs::is_directory(fs::symlink_status(*target, code))) {
        error =
            fmt::format("'{}' is a folder in the CDN folder where a file must go; remove it first", target->string());
        return std::nullopt;
    }
    for (fs::path parent = target->parent_path(); parent != cdnRoot && isWithin(parent, cdnRoot);
         parent = parent.parent_path()) {
        const fs::file_status status = fs::status(parent, code);
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = fmt::format("'{}' is a file in the CDN folder where a folder must go; remove it first",
                                parent.string());
            return std::nullopt;
        }
    }
    return target;
}

bool isSameSizeFile(const fs::path& file, std::uint64_t size) {
    std::error_code code;
    if (!fs::is_regular_file(file, code)) {
        return false;
    }
    const std::uintmax_t found = fs::file_size(file, code);
    return !code && found == size;
}

// Size and last write time of a build file: what shows that it was written to since.
struct FileStamp {
    std::uintmax_t size = 0;
    fs::file_time_type written{};
    bool operator==(const FileStamp&) const = default;
};

std::optional<FileStamp> fileStampOf(const fs::path& file) {
    std::error_code code;
    FileStamp stamp;
    stamp.size = fs::file_size(file, code);
    if (!code) stamp.written = fs::last_write_time(file, code);
    if (code) return std::nullopt;
    return stamp;
}

struct PlannedFile {
    const BuildFile* file = nullptr;
    ContentHashes hashes;
    std::string object;  // "objects/xx/<sha256>"
    fs::path staged;     // empty when the object is on the CDN already
    std::string chunkIndex;            // "indexes/xx/<sha256>"; empty below the size threshold
    fs::path stagedIndex;              // empty when the index is on the CDN already
    std::optional<patch::ChunkIndex> index;  // kept for the changed files' delta estimate
    std::uint64_t indexBytes = 0;
    std::optional<FileStamp> stamp;  // the build file's size and time before it was read
};

// Gives a large file its chunk index: the one on the CDN when it is there (its name proves which
// object it describes), else the one the hashing read made, else a new one from a second read
// (of the staged copy when there is one, the very bytes that the object will hold).
bool planChunkIndex(PlannedFile& entry, const fs::path& cdnRoot, const fs::path& staging, std::size_t number,
                    bool dryRun, std::string& error) {
    entry.chunkIndex = layout::indexNameFor(entry.hashes.sha256);
    const fs::path published = cdnRoot / entry.chunkIndex;
    if (std::optional<patch::ChunkIndex> existing = readChunkIndex(published);
        existing && existing->fileSize == entry.hashes.size && existing->fileHash == entry.hashes.xxh64) {
        entry.indexBytes = patch::serializeChunkIndex(*existing).size();
        entry.index = std::move(existing);
        return true;
    }
    if (entry.hashes.chunks && entry.hashes.chunks->fileSize == entry.hashes.size &&
        entry.hashes.chunks->fileHash == entry.hashes.xxh64) {
        entry.index = std::move(entry.hashes.chunks);  // made by the read that hashed the file
    } else {
        const fs::path source = entry.staged.empty() ? entry.file->source : entry.staged;
        entry.index = indexPublishedFile(source, entry.hashes.size, entry.hashes.xxh64, error);
    }
    entry.hashes.chunks.reset();
    if (!entry.index) return false;
    const std::string bytes = patch::serializeChunkIndex(*entry.index);
    entry.indexBytes = bytes.size();
    if (dryRun) return true;
    entry.stagedIndex = staging / (std::to_string(number) + ".chunks");
    return writeTextFile(entry.stagedIndex, bytes, error);
}

// The bytes a player on the live release fetches for the added and changed files.
void estimatePlayerFetch(const std::vector<PlannedFile>& planned, const fs::path& cdnRoot,
                         const std::map<std::string, const patch::ManifestFile*>& liveEntries,
                         PublishSummary& summary) {
    for (const PlannedFile& entry : planned) {
        const auto live = liveEntries.find(util::genericText(entry.file->relative.lexically_normal()));
        if (live != liveEntries.end() && live->second->size == entry.hashes.size &&
            live->second->hash == entry.hashes.xxh64) {
            continue;  // unchanged: nothing to fetch
        }
        summary.playerWholeFileBytes += entry.hashes.size;
        std::optional<patch::ChunkIndex> previous;
        if (live != liveEntries.end() && entry.index && !live->second->chunkIndexPath.empty()) {
            previous = readChunkIndex(cdnRoot / live->second->chunkIndexPath);
        }
        summary.playerFetchBytes +=
            previous ? deltaFetchBytes(*entry.index, entry.indexBytes, *previous, cdnRoot / live->second->objectPath)
                     : entry.hashes.size;
    }
}

// The live release's entries by published text below the game folder.
std::map<std::string, const patch::ManifestFile*> entriesByPath(const std::optional<LoadedRelease>& live) {
    std::map<std::string, const patch::ManifestFile*> entries;
    if (live) {
        for (const patch::ManifestFile& file : live->manifest.files) {
            entries.emplace(util::genericText(file.localPath), &file);
        }
    }
    return entries;
}

// Added, changed and removed files against the live release.
void compareWithLive(const std::vector<PlannedFile>& planned, const std::optional<LoadedRelease>& live,
                     PublishSummary& summary) {
    std::map<std::string, const patch::ManifestFile*> before = entriesByPath(live);
    for (const PlannedFile& entry : planned) {
        const std::string key = util::genericText(entry.file->relative.lexically_normal());
        const auto it = before.find(key);
        if (it == before.end()) {
            summary.added.push_back({entry.file->publishedText, entry.hashes.size, 0});
            continue;
        }
        if (it->second->size != entry.hashes.size || it->second->hash != entry.hashes.xxh64) {
            summary.changed.push_back({entry.file->publishedText, entry.hashes.size, it->second->size});
        }
        before.erase(it);
    }
    for (const auto& [path, file] : before) summary.removed.push_back({path, file->size, file->size});
}

// Refuses a build that drops more than half of the live release's files or bytes: most often the
// wrong folder, or a build that did not finish.
bool shrinkIsSmall(const std::vector<BuildFile>& buildFiles, const LoadedRelease& live, std::string& error) {
    std::set<std::string> inBuild;
    for (const BuildFile& file : buildFiles) inBuild.insert(util::genericText(file.relative.lexically_normal()));
    std::uint64_t liveBytes = 0;
    std::uint64_t removedBytes = 0;
    std::size_t removedFiles = 0;
    for (const patch::ManifestFile& file : live.manifest.files) {
        liveBytes += file.size;
        if (inBuild.count(util::genericText(file.localPath)) == 0) {
            ++removedFiles;
            removedBytes += file.size;
        }
    }
    std::uint64_t buildBytes = 0;
    for (const BuildFile& file : buildFiles) buildBytes += file.size;
    const std::size_t liveFiles = live.manifest.files.size();
    if (removedFiles * 2 > liveFiles || removedBytes * 2 > liveBytes || buildBytes * 2 < liveBytes) {
        error = fmt::format("the build has {} file(s), {} bytes, where the live release {} has {} file(s), {} bytes "
                            "({} of them gone): is it the right folder? Pass --allow-shrink if it is",
                            buildFiles.size(), buildBytes, live.manifest.version, liveFiles, liveBytes, removedFiles);
        return false;
    }
    return true;
}

bool isNewerThan(const fs::path& file, std::int64_t seconds) {
    const std::optional<std::int64_t> written = fileTimeSeconds(file);
    return !written || *written > seconds;
}

std::string stagingName() {
    std::random_device random;
    return fmt::format("{}-{:08x}", platform::currentProcessId(), random());
}

}  // namespace

bool isUsableManifestName(std::string_view name, std::string& error) {
    const std::optional<fs::path> path = patch::pathFromNetworkText(name);
    if (name.empty() || name.find('\\') != std::string_view::npos || !path || !patch::isSafeRelativePath(*path) ||
        !patch::isSafeManifestText(name)) {
        error = fmt::format("the manifest name '{}' is not a safe relative path", name);
        return false;
    }
    const std::string key = patch::pathKey(*path);
    const std::string first = key.substr(0, key.find('/'));
    if (key == layout::kConfigName || first == layout::kLegacyFilesFolder || first == layout::kObjectsFolder ||
        first == layout::kIndexesFolder || layout::isToolName(first) || isPatcherObjectName(key)) {
        error = fmt::format(
            "the manifest name '{}' collides with config.json, a patcher object or a folder of the CDN tree", name);
        return false;
    }
    return true;
}

std::string nextManifestVersion(std::string_view version) {
    if (!patch::isValidManifestVersion(version)) {
        return {};
    }
    const std::size_t lastDot = version.rfind('.');
    const std::string_view head =
        lastDot == std::string_view::npos ? std::string_view() : version.substr(0, lastDot + 1);
    std::string digits(version.substr(head.size()));
    // Count up in decimal text, so versions of any length keep working.
    std::size_t position = digits.size();
    while (position > 0) {
        --position;
        if (digits[position] != '9') {
            ++digits[position];
            break;
        }
        digits[position] = '0';
        if (position == 0) digits.insert(digits.begin(), '1');
    }
    std::string next = std::string(head) + digits;
    return patch::isValidManifestVersion(next) ? next : std::string();
}

std::optional<PublishSummary> publishBuild(const PublishRequest& request, ProgressReporter& progress,
                                           std::string& error) {
    if (request.stage && !request.patcherBuilds.empty()) {
        error = "a staged release takes no patcher build: publish the patcher builds with the release that goes live";
        return std::nullopt;
    }
    if (!request.manifestName.empty() && !isUsableManifestName(request.manifestName, error)) {
        return std::nullopt;
    }
    if (!request.version.empty() && !patch::isValidManifestVersion(request.version)) {
        error = fmt::format("the version '{}' is not one to four groups of digits separated by dots", request.version);
        return std::nullopt;
    }
    std::error_code code;
    if (!fs::is_directory(request.buildDir, code)) {
        error = fmt::format("the build folder '{}' does not exist or is not a folder", request.buildDir.string());
        return std::nullopt;
    }
    const fs::path buildRoot = fs::canonical(request.buildDir, code);
    const fs::path cdnRoot = code ? fs::path() : fs::weakly_canonical(fs::absolute(request.cdnDir), code);
    if (code || buildRoot.empty() || cdnRoot.empty()) {
        error = fmt::format("cannot resolve the build or CDN folder: {}", code.message());
        return std::nullopt;
    }
    if (isWithin(cdnRoot, buildRoot) || isWithin(buildRoot, cdnRoot)) {
        error = "the build folder and the CDN folder must not contain each other";
        return std::nullopt;
    }
    if (fs::exists(cdnRoot, code) && !fs::is_directory(cdnRoot, code)) {
        error = fmt::format("the CDN folder '{}' is not a folder", cdnRoot.string());
        return std::nullopt;
    }

    if (!checkSigningContinues(cdnRoot, request.signing, error)) {
        return std::nullopt;
    }
    std::vector<BuildFile> buildFiles;
    if (!scanBuildFolder(buildRoot, buildFiles, error)) {
        return std::nullopt;
    }

    // The configuration: the operator's document, else the one already on the CDN.
    const fs::path configSource = request.configFile.empty() ? cdnRoot / layout::kConfigName : request.configFile;
    if (request.configFile.empty() && !fs::exists(configSource, code)) {
        error = fmt::format(
            "'{}' does not exist yet: pass --config with a configuration document that has at "
            "least \"game\": {{\"executable\": ...}}",
            configSource.string());
        return std::nullopt;
    }
    std::optional<OrderedJson> config = readJsonObject(configSource, error);
    if (!config) {
        error = "configuration: " + error;
        return std::nullopt;
    }
    // Checked as the patcher will read it before any file is read: a refusal costs nothing.
    {
        OrderedJson probe = *config;
        probe["manifest_file"] = std::string(layout::kManifestsFolder) + "/" + std::string(kFirstVersion) + ".json";
        if (!probe.contains("version") && !request.patcherVersion.empty()) probe["version"] = request.patcherVersion;
        probe.erase(std::string(remote::kReleaseKey));
        std::string message;
        if (!remote::validateConfiguration(nlohmann::json::parse(probe.dump()), message)) {
            error = fmt::format("the patcher would refuse the configuration: {}", message);
            return std::nullopt;
        }
    }

    // Patcher builds: each one's system decides its object name, one build per system.
    struct PlannedPatcher {
        fs::path source;
        std::string_view object;
        fs::path staged;
    };
    std::vector<PlannedPatcher> patchers;
    for (const fs::path& source : request.patcherBuilds) {
        const std::optional<std::string_view> object = patcherObjectFor(source, error);
        if (!object) {
            return std::nullopt;
        }
        for (const PlannedPatcher& other : patchers) {
            if (other.object == *object) {
                error = fmt::format("two patcher builds for '{}': '{}' and '{}'", *object, other.source.string(),
                                    source.string());
                return std::nullopt;
            }
        }
        patchers.push_back({source, *object, {}});
    }

    PublishSummary summary;
    summary.dryRun = request.dryRun;
    summary.files = buildFiles.size();
    for (const BuildFile& file : buildFiles) summary.totalBytes += file.size;

    // Everything below reads or writes the CDN folder: one command at a time. A dry run writes
    // nothing and takes no lock.
    CdnLock lock;
    std::optional<StagingFolder> staging;
    if (!request.dryRun) {
        fs::create_directories(cdnRoot, code);
        if (code) {
            error = fmt::format("cannot create the CDN folder '{}': {}", cdnRoot.string(), code.message());
            return std::nullopt;
        }
        if (!lock.acquire(cdnRoot, "publish", error)) {
            return std::nullopt;
        }
        staging.emplace(stagingRootOf(cdnRoot) / stagingName());
        if (!staging->create(error)) {
            return std::nullopt;
        }
    }
    // The history as config.json and the manifests in the folder say it is, whatever a killed
    // command left behind.
    ReconciledHistory reconciled;
    if (!loadReconciledHistory(cdnRoot, reconciled, error)) {
        return std::nullopt;
    }
    ReleaseHistory& history = reconciled.history;
    const std::optional<LoadedRelease>& live = reconciled.live;
    if (live) {
        summary.previousVersion = live->manifest.version;
    }
    const std::string highest = highestVersion(history.records);
    if (!request.version.empty() && !highest.empty() && compareVersions(request.version, highest) < 0 &&
        !request.allowOlder) {
        error = fmt::format("the version {} is lower than {}, the highest this CDN folder has had; players would "
                            "take it for an older release (pass --allow-older if that is meant)",
                            request.version, highest);
        return std::nullopt;
    }
    const std::int64_t trustedUntil = newestTimeOf(history);
    const std::map<std::string, const patch::ManifestFile*> liveEntries = entriesByPath(live);
    if (live && !request.allowShrink && !shrinkIsSmall(buildFiles, *live, error)) {
        return std::nullopt;
    }
    // Room for every file that is not the live release's with the same size (the most it copies),
    // checked before anything is read: a full disk half-way costs the whole read.
    if (!request.dryRun) {
        std::uint64_t mayCopy = 0;
        for (const BuildFile& file : buildFiles) {
            const auto known = liveEntries.find(util::genericText(file.relative.lexically_normal()));
            if (known == liveEntries.end() || known->second->size != file.size) mayCopy += file.size;
        }
        const fs::space_info space = fs::space(cdnRoot, code);
        const std::uint64_t available = testHookFreeSpace(space.available);
        if (!code && available < mayCopy) {
            error = fmt::format("the CDN folder's disk has {} free, and this build may need up to {} for new "
                                "objects: {}",
                                formatBytes(available), formatBytes(mayCopy),
                                std::error_code(ENOSPC, std::generic_category()).message());
            return std::nullopt;
        }
    }

    // Hash every file; copy into staging what the CDN does not hold yet. A file that the live
    // release publishes with the same size is hashed without copying first: it is most often the
    // same, and its object then needs no second look (its name proves its bytes).
    std::vector<PlannedFile> planned(buildFiles.size());
    std::set<std::string> stagedContents;  // SHA-256 of the contents copied by this publish
    const BuildRecord previousRead = request.rehash ? BuildRecord() : loadBuildRecord(cdnRoot, buildRoot);
    progress.begin(request.dryRun ? "compare" : "publish", buildFiles.size(), summary.totalBytes);
    // First every file is read, on every core: hashed, then copied only when the CDN does not hold
    // its object yet and no other file of this build was copied with the same bytes; large ones
    // get their chunk index. Then, in order, what the reads found is taken in.
    std::vector<std::optional<ContentHashes>> readHashes(buildFiles.size());
    std::vector<std::string> readErrors(buildFiles.size());
    std::vector<bool> indexPlanned(buildFiles.size(), false);
    std::mutex stagedMutex;
    std::atomic<std::size_t> unread{0};
    std::atomic<std::size_t> nextFile{0};
    std::atomic<bool> failed{false};
    std::optional<BackgroundFlush> earlyFlush;
    if (!request.dryRun) earlyFlush.emplace(cdnRoot, kEarlyFlushBytes);
    const auto readFiles = [&] {
        for (std::size_t index = nextFile++; index < buildFiles.size() && !failed; index = nextFile++) {
            PlannedFile& entry = planned[index];
            entry.file = &buildFiles[index];
            const BuildFile& file = *entry.file;
            std::string& fileError = readErrors[index];
            std::optional<ContentHashes>& hashes = readHashes[index];
            const fs::path stagedPath = request.dryRun ? fs::path() : staging->path() / std::to_string(index);
            entry.stamp = fileStampOf(file.source);
            // Unchanged since the last publish of this build folder read it, and its object is in
            // place: the recorded hashes stand, nothing is read.
            if (const auto known = previousRead.find(file.publishedText);
                known != previousRead.end() && entry.stamp && known->second.size == entry.stamp->size &&
                known->second.writtenNs == entry.stamp->written.time_since_epoch().count() &&
                isSameSizeFile(cdnRoot / layout::objectNameFor(known->second.sha256), known->second.size)) {
                hashes = ContentHashes{known->second.sha256, known->second.xxh64, known->second.size, false, {}};
                progress.advance(known->second.size);
                ++unread;
            } else {
                // A large file is chunked by the same read that hashes it, unless the live release
                // has it with the same size and an index: then it is most often unchanged, and that
                // index serves (a changed one is read once more for its own).
                const auto inLive = liveEntries.find(util::genericText(file.relative.lexically_normal()));
                const bool likelyIndexed = inLive != liveEntries.end() && entry.stamp &&
                                           inLive->second->size == entry.stamp->size &&
                                           !inLive->second->chunkIndexPath.empty();
                const ReadOptions options{.chunkIndex = entry.stamp && entry.stamp->size >= request.chunkIndexThreshold &&
                                                        !likelyIndexed};
                hashes = hashAndCopy(
                    file.source, stagedPath, progress, fileError,
                    [&](const ContentHashes& found) {
                        if (isSameSizeFile(cdnRoot / layout::objectNameFor(found.sha256), found.size)) return false;
                        std::lock_guard lock(stagedMutex);
                        return stagedContents.insert(found.sha256).second;
                    },
                    options);
            }
            if (hashes && hashes->copied) {
                entry.staged = stagedPath;
                if (earlyFlush) earlyFlush->written(hashes->size);
            }
            if (!hashes) {
                failed = true;
                continue;
            }
            entry.object = layout::objectNameFor(hashes->sha256);
            // The chunk index moves to the entry; the hashes stay for the ordered pass below.
            entry.hashes = ContentHashes{hashes->sha256, hashes->xxh64, hashes->size, hashes->copied,
                                         std::move(hashes->chunks)};
            hashes->chunks.reset();
            if (entry.hashes.size >= request.chunkIndexThreshold && entry.hashes.xxh64 != 0) {
                std::string indexError;
                if (!planChunkIndex(entry, cdnRoot, request.dryRun ? fs::path() : staging->path(), index,
                                    request.dryRun, indexError)) {
                    fileError = "cannot write its chunk index: " + indexError;
                    failed = true;
                }
                indexPlanned[index] = true;
            }
        }
    };
    {
        const std::size_t workers = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1,
                                                            std::max<std::size_t>(buildFiles.size(), 1));
        std::vector<std::thread> threads;
        for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(readFiles);
        readFiles();
        for (std::thread& thread : threads) thread.join();
    }
    earlyFlush.reset();
    summary.unread = unread;
    for (std::size_t index = 0; index < buildFiles.size(); ++index) {
        PlannedFile& entry = planned[index];
        if (!entry.file) entry.file = &buildFiles[index];
        const BuildFile& file = *entry.file;
        std::string& fileError = readErrors[index];
        std::optional<ContentHashes> hashes = readHashes[index];
        if (!fileError.empty() && hashes) {
            progress.end();
            error = fmt::format("'{}': {}", file.publishedText, fileError);
            return std::nullopt;
        }
        if (!hashes && fileError.empty()) {
            continue;  // not read: another file failed first, and is reported below
        }
        // A reused object changed since the tool last wrote anything (or the operator asks for
        // repairs): its bytes are read, since a damaged one would fail every player.
        if (hashes && entry.staged.empty() && !request.dryRun &&
            isSameSizeFile(cdnRoot / layout::objectNameFor(hashes->sha256), hashes->size) &&
            (request.repair || isNewerThan(cdnRoot / layout::objectNameFor(hashes->sha256), trustedUntil))) {
            const fs::path object = cdnRoot / layout::objectNameFor(hashes->sha256);
            ProgressReporter silent(ProgressStyle::Silent);
            std::string objectError;
            const std::optional<ContentHashes> found = hashAndCopy(object, {}, silent, objectError);
            if (!found || found->sha256 != hashes->sha256 || found->size != hashes->size) {
                if (!request.repair) {
                    progress.end();
                    error = fmt::format("'{}': the object {} on the CDN is damaged ({}); publish --repair rewrites "
                                        "it from the build",
                                        file.publishedText, layout::objectNameFor(hashes->sha256),
                                        found ? "other bytes" : objectError);
                    return std::nullopt;
                }
                entry.staged = staging->path() / std::to_string(index);
                const std::optional<ContentHashes> copied = hashAndCopy(file.source, entry.staged, progress, fileError);
                if (copied && (copied->sha256 != hashes->sha256 || copied->size != hashes->size)) {
                    fileError = "it changed while it was published";
                }
                if (!copied || !fileError.empty()) hashes.reset();
                ++summary.repaired;
            }
        }
        if (!hashes) {
            progress.end();
            error = fmt::format("'{}': {}", file.publishedText, fileError);
            return std::nullopt;
        }
        if (hashes->xxh64 == 0) {
            progress.end();
            error = fmt::format("'{}': its XXH64 is 0, which the patcher reads as no hash", file.publishedText);
            return std::nullopt;
        }
        entry.object = layout::objectNameFor(hashes->sha256);
        entry.hashes = *hashes;
        if (entry.hashes.size >= request.chunkIndexThreshold && !indexPlanned[index] &&
            !planChunkIndex(entry, cdnRoot, request.dryRun ? fs::path() : staging->path(), index, request.dryRun,
                            fileError)) {
            progress.end();
            error = fmt::format("'{}': cannot write its chunk index: {}", file.publishedText, fileError);
            return std::nullopt;
        }
        if (!entry.stagedIndex.empty()) ++summary.indexesWritten;
        if (!request.dryRun) {
            if (entry.staged.empty()) {
                ++summary.reused;
                progress.fileDone("reused", file.publishedText, entry.hashes.size);
            } else {
                ++summary.copied;
                summary.copiedBytes += entry.hashes.size;
                progress.fileDone("copied", file.publishedText, entry.hashes.size);
            }
        }
        testHookStep("file");
    }
    progress.end();
    compareWithLive(planned, live, summary);
    estimatePlayerFetch(planned, cdnRoot, liveEntries, summary);

    // The manifest. Its version: the operator's, else the live one when nothing changed, else one more.
    std::set<std::string> publishedKeys;
    OrderedJson files = OrderedJson::array();
    for (const PlannedFile& entry : planned) {
        OrderedJson item{{"path", std::string(layout::kLegacyFilesFolder) + "/" + entry.file->publishedText},
                         {"size", entry.hashes.size},
                         {"hash", std::to_string(entry.hashes.xxh64)},
                         {"object", entry.object},
                         {"sha256", entry.hashes.sha256}};
        if (!entry.chunkIndex.empty()) item["chunks"] = entry.chunkIndex;
        files.push_back(std::move(item));
        publishedKeys.insert(patch::pathKey(entry.file->relative));
    }
    const bool unchanged = summary.added.empty() && summary.changed.empty() && summary.removed.empty();
    const auto manifestTextFor = [&](const std::string& version) {
        return OrderedJson{{"version", version}, {"files", files}}.dump(2) + "\n";
    };
    // The version: the operator's; else the live one when nothing changed and the manifest would
    // be the live one's very bytes; else one more than the highest this folder has had, so that no
    // version ever names two different releases.
    summary.version = request.version;
    std::string manifestText;
    if (summary.version.empty() && live && unchanged) {
        manifestText = manifestTextFor(live->manifest.version);
        if (sha256Hex(manifestText) == live->manifestSha256) summary.version = live->manifest.version;
    }
    if (summary.version.empty()) {
        summary.version = highest.empty() ? std::string(kFirstVersion) : nextManifestVersion(highest);
        if (summary.version.empty()) {
            error = fmt::format("cannot count up the last version '{}'; pass --version", highest);
            return std::nullopt;
        }
    }
    manifestText = manifestTextFor(summary.version);
    const std::string manifestSha256 = sha256Hex(manifestText);
    for (const ReleaseRecord& record : history.records) {
        if (record.version == summary.version && record.manifestSha256 != manifestSha256) {
            error = fmt::format("the version {} exists already with other content (manifest '{}'); a version names "
                                "one release only: pick another one, or leave --version out",
                                summary.version, record.manifest);
            return std::nullopt;
        }
    }
    summary.manifestName = !request.manifestName.empty() ? request.manifestName
                                                         : fmt::format("{}/{}-{}.json", layout::kManifestsFolder,
                                                                       summary.version, manifestSha256.substr(0, 16));
    if (request.stage && live && summary.manifestName == live->manifestName) {
        error = fmt::format("the build is release {}, which is live already: nothing to stage", summary.version);
        return std::nullopt;
    }

    (*config)["manifest_file"] = summary.manifestName;
    if (!config->contains("version") && !request.patcherVersion.empty()) {
        (*config)["version"] = request.patcherVersion;
    }
    // A release's signing data is made for each release, never carried over from another one.
    config->erase(std::string(remote::kReleaseKey));
    std::string configText;
    std::string signatureText;
    // A signed release pins every patcher build it offers: the ones published now, the others
    // already in the folder.
    PatcherFiles patcherFiles = patcherFilesIn(cdnRoot);
    for (const PlannedPatcher& patcher : patchers) patcherFiles[std::string(patcher.object)] = patcher.source;
    PatcherPins patcherPins;
    std::optional<SigningIdentity> signer;
    if (request.signing.enabled()) {
        std::optional<PatcherPins> pins = pinsOf(patcherFiles, error);
        if (!pins) {
            return std::nullopt;
        }
        patcherPins = std::move(*pins);
        std::optional<SignedConfiguration> signedConfig =
            signConfiguration(cdnRoot, *config, manifestText.size(), manifestSha256, liveReleaseSerial(cdnRoot),
                              patcherPins, request.signing, error);
        if (!signedConfig) {
            return std::nullopt;
        }
        configText = std::move(signedConfig->configText);
        signatureText = std::move(signedConfig->signatureText);
        summary.serial = signedConfig->serial;
        signer = std::move(signedConfig->identity);
    } else {
        try {
            configText = config->dump(2) + "\n";
        } catch (const nlohmann::json::exception& exception) {
            error = fmt::format("the configuration cannot be written: {}", exception.what());
            return std::nullopt;
        }
    }
    // Checked as the patcher will read them: the exact bytes, through its own validators.
    {
        const nlohmann::json readBack = nlohmann::json::parse(manifestText, nullptr, false);
        std::string message;
        const std::optional<patch::Manifest> built =
            readBack.is_discarded() ? std::nullopt : patch::buildManifest(readBack, message);
        if (!built || built->files.size() != planned.size()) {
            error = fmt::format("the patcher would refuse the manifest written: {}", message);
            return std::nullopt;
        }
    }
    {
        const nlohmann::json readBack = nlohmann::json::parse(configText, nullptr, false);
        std::string message = "it is not valid JSON";
        if (readBack.is_discarded() || !remote::validateConfiguration(readBack, message)) {
            error = fmt::format("the patcher would refuse the configuration: {}", message);
            return std::nullopt;
        }
        std::vector<std::string> warnings = buildWarnings(readBack, buildFiles, publishedKeys);
        summary.warnings.insert(summary.warnings.end(), warnings.begin(), warnings.end());
    }
    if (request.dryRun) {
        return summary;
    }

    // Every name is checked before anything is moved into place.
    const std::optional<fs::path> manifestTarget = plannedTarget(cdnRoot, summary.manifestName, error);
    if (!manifestTarget) {
        return std::nullopt;
    }
    const bool manifestInPlace = isSameSizeFile(*manifestTarget, manifestText.size()) &&
                                 readSmallFile(*manifestTarget, error).value_or("") == manifestText;
    if (!manifestInPlace && fs::exists(fs::symlink_status(*manifestTarget, code))) {
        error = fmt::format(
            "the manifest name '{}' belongs to another release; releases never replace one "
            "another's manifest (leave --manifest-name out for a name of its own)",
            summary.manifestName);
        return std::nullopt;
    }
    for (const PlannedFile& entry : planned) {
        if (!entry.staged.empty() && !plannedTarget(cdnRoot, entry.object, error)) {
            return std::nullopt;
        }
        if (!entry.stagedIndex.empty() && !plannedTarget(cdnRoot, entry.chunkIndex, error)) {
            return std::nullopt;
        }
    }
    for (std::size_t index = 0; index < patchers.size(); ++index) {
        PlannedPatcher& patcher = patchers[index];
        if (!plannedTarget(cdnRoot, patcher.object, error)) {
            return std::nullopt;
        }
        patcher.staged = staging->path() / fmt::format("patcher-{}", index);
        fs::copy_file(patcher.source, patcher.staged, fs::copy_options::overwrite_existing, code);
        if (code) {
            error = fmt::format("cannot copy the patcher build '{}': {}", patcher.source.string(), code.message());
            return std::nullopt;
        }
        // The copy must be the build the signature pins: a build rewritten meanwhile is refused.
        if (const auto pinned = patcherPins.find(std::string(patcher.object)); pinned != patcherPins.end()) {
            const std::optional<remote::PinnedFile> copied = pinOfFile(patcher.staged, error);
            if (!copied || *copied != pinned->second) {
                error = fmt::format("the patcher build '{}' changed while it was published; the live release is "
                                    "unchanged",
                                    patcher.source.string());
                return std::nullopt;
            }
        }
    }

    // New objects and the manifest go to new names only: the live release is not touched.
    for (const PlannedFile& entry : planned) {
        if (entry.staged.empty()) {
            continue;
        }
        const fs::path target = cdnRoot / entry.object;
        fs::create_directories(target.parent_path(), code);
        if (!code) fs::rename(entry.staged, target, code);
        if (code) {
            error = fmt::format("cannot move '{}' into place as {}: {}; the live release is unchanged",
                                entry.file->publishedText, entry.object, code.message());
            return std::nullopt;
        }
        testHookStep("object");
    }
    // Indexes after the objects they describe: a patcher that finds an index finds its object.
    for (const PlannedFile& entry : planned) {
        if (entry.stagedIndex.empty()) {
            continue;
        }
        const fs::path target = cdnRoot / entry.chunkIndex;
        fs::create_directories(target.parent_path(), code);
        if (!code) fs::rename(entry.stagedIndex, target, code);
        if (code) {
            error = fmt::format("cannot move the chunk index of '{}' into place as {}: {}; the live release is unchanged",
                                entry.file->publishedText, entry.chunkIndex, code.message());
            return std::nullopt;
        }
        testHookStep("index");
    }
    if (!manifestInPlace) {
        const fs::path stagedManifest = staging->path() / "manifest.json";
        if (!writeTextFile(stagedManifest, manifestText, error)) {
            return std::nullopt;
        }
        fs::create_directories(manifestTarget->parent_path(), code);
        if (!code) fs::rename(stagedManifest, *manifestTarget, code);
        if (code) {
            error = fmt::format("cannot move the manifest into place as {}: {}; the live release is unchanged",
                                summary.manifestName, code.message());
            return std::nullopt;
        }
        testHookStep("manifest");
    }

    // Patcher builds before the configuration, whose "version" may announce them. Each replaces
    // its object in one step, so a download gets either the previous build or this one.
    for (const PlannedPatcher& patcher : patchers) {
        std::string moveError;
        if (!platform::atomicReplace(patcher.staged, cdnRoot / patcher.object, &moveError)) {
            error = fmt::format("cannot move the patcher build into place as {}: {}; the live release is unchanged",
                                patcher.object, moveError);
            return std::nullopt;
        }
        testHookStep("patcher");
    }

    // A build file written to after it was read would make a release that is not the build.
    for (const PlannedFile& entry : planned) {
        const std::optional<FileStamp> stamp = fileStampOf(entry.file->source);
        if (!entry.stamp || stamp != entry.stamp) {
            error = fmt::format("'{}' changed after it was copied; the live release is unchanged: publish again once "
                                "the build is complete",
                                entry.file->publishedText);
            return std::nullopt;
        }
    }
    testHookStep("checked");
    BuildRecord thisRead;
    for (const PlannedFile& entry : planned) {
        thisRead[entry.file->publishedText] = RecordedFile{
            entry.hashes.size, entry.stamp->written.time_since_epoch().count(), entry.hashes.sha256, entry.hashes.xxh64};
    }
    const auto recordBuild = [&] {
        std::string recordError;
        if (!saveBuildRecord(cdnRoot, buildRoot, thisRead, recordError)) {
            summary.warnings.push_back(fmt::format("the next publish reads every file again: {}", recordError));
        }
    };

    const std::int64_t now = secondsNow();
    if (request.stage) {
        // Complete and durable, but not live: promote switches to it later in one step.
        std::string flushError;
        if (!platform::flushFileSystemOf(cdnRoot, &flushError)) {
            error = fmt::format("cannot flush the CDN folder to disk: {}", flushError);
            return std::nullopt;
        }
        const LoadedRelease staged{summary.manifestName, patch::Manifest(summary.version), manifestSha256,
                                   manifestText.size()};
        ReleaseRecord record = recordOf(staged, now);
        record.files = planned.size();
        record.bytes = summary.totalBytes;
        record.staged = true;
        record.stagedConfig = configText;
        if (signer) {
            // Signed now, where the key is; promote checks this signature and needs no key.
            record.stagedSignature = signatureText;
            record.stagedSigner = signer->publicKeyHex;
        }
        if (ReleaseRecord* known = history.findByManifest(record.manifest)) {
            *known = record;
        } else {
            history.records.push_back(record);
        }
        if (!history.save(cdnRoot, error)) {
            error = fmt::format("release {} is written, but the history was not: {}", summary.version, error);
            return std::nullopt;
        }
        summary.staged = true;
        recordBuild();
        return summary;
    }

    // The switch.
    if (!switchLiveConfig(cdnRoot, staging->path(), configText, signatureText, error)) {
        return std::nullopt;
    }
    const LoadedRelease published{summary.manifestName, patch::Manifest(summary.version), manifestSha256,
                                  manifestText.size()};
    ReleaseRecord record = recordOf(published, now);
    record.files = planned.size();
    record.bytes = summary.totalBytes;
    history.markLive(record, now);
    if (!history.save(cdnRoot, error)) {
        error = fmt::format("release {} is live, but its history was not written: {}", summary.version, error);
        return std::nullopt;
    }
    if (signer && !recordSigningIdentity(cdnRoot, *signer, error)) {
        error = fmt::format("release {} is live, but who signed it was not recorded: {}", summary.version, error);
        return std::nullopt;
    }
    testHookStep("history");
    recordBuild();
    return summary;
}

}  // namespace quenra::cdn
