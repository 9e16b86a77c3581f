/*
 * Pushes a published CDN folder to an S3 bucket prefix. pushToS3 validates the request, takes the
 * folder lock, checks that the live release is complete, scans the folder and lists the remote
 * prefix. It then assigns each local file that differs from the bucket to a Phase plan, adopts or
 * aborts leftover multipart uploads, and sends the Content and Manifests phases in parallel
 * through uploadAll. A second listing verifies sizes before the Signature and Config files go up
 * one by one, and deletions of removed files come last. The summary is filled during planning, so
 * a dry run can return it before any write.
 */
#include "s3_push.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "cdn_layout.h"
#include "cdn_lock.h"
#include "live_release.h"
#include "release_signing.h"
#include "s3/s3_client.h"
#include "s3/sigv4.h"
#include "s3_target.h"
#include "s3_upload.h"
#include "test_hook.h"

namespace quenra::cdn {
namespace {

namespace fs = std::filesystem;

// One regular file under the CDN folder. relative is its '/'-separated path from the root, used
// both as the key suffix under the prefix and to choose its phase.
struct LocalFile {
    std::string relative;
    fs::path path;
    std::uint64_t size = 0;
};

// The phases of a push, in the order that keeps the live release whole.
enum class Phase { Content, Manifests, Signature, Config };

// Anything that is not content, the signature or config.json falls into Manifests, including files
// outside the known folders such as a top-level "manifest.json". The enum's order is the order in
// which the phases are uploaded.
Phase phaseOf(const std::string& relative) {
    if (relative.starts_with(std::string(layout::kObjectsFolder) + "/") ||
        relative.starts_with(std::string(layout::kIndexesFolder) + "/")) {
        return Phase::Content;
    }
    if (relative == kSignatureName) return Phase::Signature;
    if (relative == layout::kConfigName) return Phase::Config;
    return Phase::Manifests;
}

// Names a CDN folder of this tool holds (or held: the older layout, patcher builds).
bool isCdnTreeName(const std::string& relative) {
    // This decides both whether a bucket prefix may be pushed to and which remote keys --delete
    // may remove.
    for (std::string_view folder : {layout::kObjectsFolder, layout::kIndexesFolder, layout::kManifestsFolder,
                                    layout::kLegacyFilesFolder}) {
        if (relative.starts_with(std::string(folder) + "/")) return true;
    }
    return relative == layout::kConfigName || relative == kSignatureName || relative == "manifest.json" ||
           relative.starts_with("QuenraPatcher");
}

// Objects and indexes are named by the SHA-256 of their bytes (an index by its object's, so only
// objects carry their own hash in the name).
std::string sha256FromName(const std::string& relative) {
    // Only keys under the objects folder are checked, using the last path segment. An index, or a
    // name that is not 64 lower-case hex digits, gives an empty string.
    if (!relative.starts_with(std::string(layout::kObjectsFolder) + "/")) return {};
    const std::string name = relative.substr(relative.rfind('/') + 1);
    const bool hex = name.size() == 64 && name.find_first_not_of("0123456789abcdef") == std::string::npos;
    return hex ? name : std::string();
}

std::optional<std::vector<LocalFile>> scanCdnFolder(const fs::path& root, std::string& error) {
    std::vector<LocalFile> files;
    std::error_code code;
    fs::recursive_directory_iterator it(root, code), end;
    // increment(code) reports errors through code instead of throwing. The loop stops at the first
    // error, and the check below reports it.
    for (; !code && it != end; it.increment(code)) {
        const std::string relative = fs::relative(it->path(), root).generic_string();
        const std::string first = relative.substr(0, relative.find('/'));
        // Top-level tool entries and legacy staging folders are skipped. For a folder,
        // disable_recursion_pending keeps the iterator from descending into it.
        if (layout::isToolName(first) || first.starts_with(layout::kLegacyStagingPrefix)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (!it->is_regular_file()) continue;
        files.push_back({relative, it->path(), static_cast<std::uint64_t>(it->file_size())});
    }
    if (code) {
        error = "cannot read the CDN folder " + root.string() + ": " + code.message();
        return std::nullopt;
    }
    return files;
}

// Uploads `items` `jobs` at a time, biggest first; stops at the first file that fails for good.
bool uploadAll(const s3::S3Client& client, const std::string& bucket, std::vector<UploadItem> items, unsigned jobs,
               std::string_view title, ProgressReporter& progress, std::atomic<std::uint64_t>& keptBytes,
               std::string& error) {
    if (items.empty()) return true;
    // Sorting biggest first starts the longest uploads while every worker is still busy.
    std::sort(items.begin(), items.end(), [](const UploadItem& a, const UploadItem& b) { return a.size > b.size; });
    std::uint64_t bytes = 0;
    for (const UploadItem& item : items) bytes += item.size;
    progress.begin(title, items.size(), bytes);
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex errorMutex;
    auto worker = [&] {
        while (!failed) {
            // The atomic post-increment hands each index to exactly one worker. Once the index
            // passes the end, that worker returns.
            const std::size_t index = next++;
            if (index >= items.size()) return;
            const UploadItem& item = items[index];
            std::string failure;
            if (!uploadFile(client, bucket, item, [&](std::uint64_t sent) { progress.advance(sent); }, failure,
                            &keptBytes)) {
                std::lock_guard lock(errorMutex);
                // exchange keeps only the first failure's message. Other workers finish the file
                // they hold and take no new one after their next check of failed.
                if (!failed.exchange(true)) error = failure;
                return;
            }
            progress.fileDone("uploaded", item.key, item.size);
        }
    };
    std::vector<std::thread> threads;
    // The calling thread is itself a worker, so count-1 threads are started. With jobs 8 and 3
    // items, two threads plus the caller run.
    const unsigned count = static_cast<unsigned>(std::min<std::size_t>(jobs, items.size()));
    for (unsigned i = 1; i < count; ++i) threads.emplace_back(worker);
    worker();
    for (std::thread& thread : threads) thread.join();
    progress.end();
    return !failed;
}

}  // namespace

std::optional<PushSummary> pushToS3(const PushRequest& request, ProgressReporter& progress, std::string& error) {
    const auto target = parseS3Target(request.target, error);
    if (!target) return std::nullopt;
    if (request.jobs == 0 || request.jobs > 64) {
        error = "--jobs must be between 1 and 64";
        return std::nullopt;
    }
    std::error_code code;
    if (!fs::is_directory(request.cdnDir, code)) {
        error = "'" + request.cdnDir.string() + "' is not a folder";
        return std::nullopt;
    }
    // A publish must not change the folder while it is being pushed.
    CdnLock lock;
    if (!lock.acquire(request.cdnDir, "push", error)) return std::nullopt;
    const auto live = loadLiveRelease(request.cdnDir, error);
    if (!live) {
        // When loadLiveRelease fails without setting error, the folder has no config.json; a
        // non-empty error is passed on unchanged.
        if (error.empty()) error = "'" + request.cdnDir.string() + "' holds no config.json: publish a release first";
        return std::nullopt;
    }
    if (!releaseIsComplete(request.cdnDir, *live, error)) {
        error = "the folder's live release is not whole, so it is not pushed: " + error;
        return std::nullopt;
    }
    const auto files = scanCdnFolder(request.cdnDir, error);
    if (!files) return std::nullopt;

    const auto settings = s3::resolveSettings(request.endpoint, request.region, error);
    if (!settings) return std::nullopt;
    const s3::S3Client client(*settings);
    const std::string where = "s3://" + target->bucket + "/" + target->prefix;

    auto listing = client.listObjects(target->bucket, target->prefix, error);
    if (!listing) return std::nullopt;
    std::map<std::string, s3::ObjectEntry> remote;
    // Remote keys are stored relative to the prefix, so they compare directly with local relative
    // paths.
    for (s3::ObjectEntry& entry : *listing) remote[entry.key.substr(target->prefix.size())] = std::move(entry);

    std::map<std::string, const LocalFile*> local;
    for (const LocalFile& file : *files) local[file.relative] = &file;
    for (const auto& [relative, entry] : remote) {
        // A remote key that the folder lacks and that is not a CDN tree name means the prefix
        // holds something else, so the push stops before writing anything.
        if (!local.contains(relative) && !isCdnTreeName(relative)) {
            error = where + " holds files that are not a CDN tree of this tool (for example '" + entry.key +
                    "'): push to an empty prefix or one that a push made";
            return std::nullopt;
        }
    }

    PushSummary summary;
    summary.dryRun = request.dryRun;
    summary.bucket = target->bucket;
    summary.prefix = target->prefix;
    summary.endpoint = settings->endpoint;
    summary.liveManifest = live->manifestName;
    std::map<Phase, std::vector<UploadItem>> plan;
    for (const LocalFile& file : *files) {
        const Phase phase = phaseOf(file.relative);
        const auto present = remote.find(file.relative);
        // A missing key or a different size already means an upload. Immutable files stop there,
        // because a same-size copy under their content-derived name is taken as the same bytes.
        bool needed = present == remote.end() || present->second.size != file.size;
        const bool immutable = phase == Phase::Content || file.relative.starts_with(std::string(layout::kManifestsFolder) + "/");
        if (!needed && !immutable) {
            // A file replaced in place (config.json above all) is compared by content; a
            // multipart ETag is no MD5, so such a file is sent again.
            const auto md5 = md5OfSlice(file.path, 0, file.size, error);
            if (!md5) return std::nullopt;
            needed = present->second.etag != *md5;
        }
        if (!needed) {
            ++summary.unchanged;
            continue;
        }
        // sha256FromName supplies the object's expected hash, or an empty string for any other
        // file.
        plan[phase].push_back({file.path, target->prefix + file.relative, file.size, sha256FromName(file.relative),
                               headersForCdnFile(file.relative)});
        summary.uploaded.push_back({file.relative, file.size});
        summary.uploadedBytes += file.size;
    }
    // The listing shows the phases in the order they go up.
    std::stable_sort(summary.uploaded.begin(), summary.uploaded.end(),
                     [](const PushedFile& a, const PushedFile& b) { return phaseOf(a.key) < phaseOf(b.key); });
    if (request.deleteRemoved) {
        for (const auto& [relative, entry] : remote) {
            // config.json and its signature are kept even when the folder lacks them.
            const bool document = relative == layout::kConfigName || relative == kSignatureName;
            if (!local.contains(relative) && isCdnTreeName(relative) && !document) summary.deleted.push_back(relative);
        }
    }
    // A dry run returns before multipart uploads are listed, so it resumes and aborts nothing.
    if (request.dryRun) return summary;

    // A killed push leaves its multipart uploads unfinished: one for a file still to send is
    // resumed (its finished parts kept), the others are aborted, since their parts are stored (and
    // billed) until then.
    const auto stale = client.listMultipartUploads(target->bucket, target->prefix, error);
    if (!stale) return std::nullopt;
    std::map<std::string, UploadItem*> resumable;
    // Any planned file above the threshold, in any phase, may adopt a leftover upload under its
    // key. These pointers stay valid because plan's vectors are not resized afterwards.
    for (UploadItem& item : plan[Phase::Content]) {
        if (item.size > kMultipartThreshold) resumable[item.key] = &item;
    }
    for (auto& [phase, items] : plan) {
        if (phase == Phase::Content) continue;
        for (UploadItem& item : items) {
            if (item.size > kMultipartThreshold) resumable[item.key] = &item;
        }
    }
    for (const s3::MultipartUpload& upload : *stale) {
        if (!isCdnTreeName(upload.key.substr(target->prefix.size()))) continue;
        const auto found = resumable.find(upload.key);
        // Only the first leftover upload for a key is adopted; a second one finds resumeUploadId
        // already set and is aborted. So is one whose file is no longer planned or is now below
        // the threshold. Leftovers with non-CDN names are left untouched.
        if (found != resumable.end() && found->second->resumeUploadId.empty()) {
            found->second->resumeUploadId = upload.uploadId;
            ++summary.resumedUploads;
            continue;
        }
        if (!client.abortMultipartUpload(target->bucket, upload.key, upload.uploadId, error)) return std::nullopt;
        ++summary.abortedUploads;
    }
    testHookStep("push-listed");

    // uploadAll copies the items, so resumeUploadId must be set above before this point. keptBytes
    // is shared by both parallel phases, so resumedBytes covers kept parts from either.
    std::atomic<std::uint64_t> keptBytes{0};
    if (!uploadAll(client, target->bucket, plan[Phase::Content], request.jobs, "uploading objects", progress,
                   keptBytes, error)) {
        return std::nullopt;
    }
    testHookStep("push-objects-uploaded");
    if (!uploadAll(client, target->bucket, plan[Phase::Manifests], request.jobs, "uploading manifests", progress,
                   keptBytes, error)) {
        return std::nullopt;
    }
    summary.resumedBytes = keptBytes;
    testHookStep("push-manifests-uploaded");

    // Before the switch: every new key has its size, and every object of the live release is there.
    const bool switching = !plan[Phase::Config].empty() || !plan[Phase::Signature].empty();
    // The verification runs only when config.json or its signature will change, because only then
    // does the live release switch.
    if (switching) {
        auto after = client.listObjects(target->bucket, target->prefix, error);
        if (!after) return std::nullopt;
        std::map<std::string, std::uint64_t> sizes;
        // Sizes are keyed relative to the prefix, the same form used for the live release's object
        // names and its manifest name below.
        for (const s3::ObjectEntry& entry : *after) sizes[entry.key.substr(target->prefix.size())] = entry.size;
        for (const Phase phase : {Phase::Content, Phase::Manifests}) {
            for (const UploadItem& item : plan[phase]) {
                const auto found = sizes.find(item.key.substr(target->prefix.size()));
                if (found == sizes.end() || found->second != item.size) {
                    error = fmt::format("{} holds {} with {} bytes instead of {} after the upload; config.json was "
                                        "not switched",
                                        where, item.key, found == sizes.end() ? 0 : found->second, item.size);
                    return std::nullopt;
                }
            }
        }
        for (const auto& file : live->manifest.files) {
            const std::string object = cdnObjectOf(file);
            const auto found = sizes.find(object);
            if (found == sizes.end() || found->second != file.size) {
                error = where + " lacks " + object + " of the live release; config.json was not switched";
                return std::nullopt;
            }
        }
        if (!sizes.contains(live->manifestName)) {
            error = where + " lacks the manifest " + live->manifestName + "; config.json was not switched";
            return std::nullopt;
        }
    }
    // These files are sent sequentially with no progress callback, the signature before
    // config.json. The check above has already passed by this point.
    for (const Phase phase : {Phase::Signature, Phase::Config}) {
        for (const UploadItem& item : plan[phase]) {
            if (!uploadFile(client, target->bucket, item, {}, error)) return std::nullopt;
            progress.fileDone("uploaded", item.key, item.size);
        }
        if (phase == Phase::Signature) testHookStep("push-signature-uploaded");
    }
    // Deletion happens only after the switch, so the newly live config never points at a removed
    // key. A failure here still leaves the new release live, and the error message says so.
    if (!summary.deleted.empty()) {
        testHookStep("push-switched");
        std::vector<std::string> keys;
        for (const std::string& relative : summary.deleted) keys.push_back(target->prefix + relative);
        if (!client.deleteObjects(target->bucket, keys, error)) {
            error = "the new release is live, but deleting what the folder no longer holds failed: " + error;
            return std::nullopt;
        }
    }
    return summary;
}

}  // namespace quenra::cdn
