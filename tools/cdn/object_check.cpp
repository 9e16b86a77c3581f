/*
 * Checks that objects a manifest lists are present and intact under a CDN root, returning an empty
 * string for each one that passes. checkPublishedFile resolves an entry's object name below the
 * root and compares its size. It then hashes the file, matching the SHA-256 against the name, the
 * XXH64 against the manifest, and any chunk index against both. checkPublishedFiles checks each
 * distinct object and index pair once across threads, then gives every entry the result of its
 * pair.
 */
#include "object_check.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "chunk_indexes.h"
#include "content_copy.h"
#include "live_release.h"
#include "patch/safe_path.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// The SHA-256 an object name carries ("objects/ab/<sha256>"); empty for the older layout's files.
std::string sha256OfName(const patch::ManifestFile& entry) {
    // With no object path there is no name hash, so the SHA-256 comparison is skipped.
    if (entry.objectPath.empty()) return {};
    const std::string name = util::genericText(entry.objectPath);
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(slash + 1);
}

}  // namespace

std::string checkPublishedFile(const fs::path& cdnRoot, const patch::ManifestFile& entry) {
    const std::string name = cdnObjectOf(entry);
    const std::optional<fs::path> relative = patch::pathFromNetworkText(name);
    // A name that fails to parse or to resolve below the root is reported as missing.
    const std::optional<fs::path> path = relative ? patch::resolveBelow(cdnRoot, *relative) : std::nullopt;
    std::error_code code;
    if (!path || !fs::is_regular_file(*path, code)) {
        return "missing";
    }
    const std::uintmax_t size = fs::file_size(*path, code);
    // The size is checked before hashing so a wrong-sized file is never read; a stat error is
    // reported as 0 bytes.
    if (code || size != entry.size) {
        return fmt::format("holds {} bytes where the manifest says {}", code ? 0 : size, entry.size);
    }
    ProgressReporter silent(ProgressStyle::Silent);
    std::string error;
    const std::optional<ContentHashes> hashes = hashAndCopy(*path, {}, silent, error);
    if (!hashes) {
        return error;
    }
    // The size is checked again from the bytes actually hashed, which catches a file whose length
    // changed after the stat.
    if (hashes->size != entry.size) {
        return fmt::format("holds {} bytes where the manifest says {}", hashes->size, entry.size);
    }
    const std::string named = sha256OfName(entry);
    if (!named.empty() && hashes->sha256 != named) {
        return fmt::format("its SHA-256 is {}, not the one its name carries: damaged", hashes->sha256);
    }
    // A manifest hash of 0 skips the XXH64 comparison.
    if (entry.hash != 0 && hashes->xxh64 != entry.hash) {
        return fmt::format("its XXH64 is {}, the manifest says {}: damaged", hashes->xxh64, entry.hash);
    }
    if (!entry.chunkIndexPath.empty()) {
        const std::optional<patch::ChunkIndex> index = readChunkIndex(cdnRoot / entry.chunkIndexPath);
        // The index must describe the same size and the same XXH64 as the hashed bytes.
        if (!index || index->fileSize != entry.size || index->fileHash != hashes->xxh64) {
            return fmt::format("its chunk index {} is missing, unreadable or describes other bytes",
                               util::genericText(entry.chunkIndexPath));
        }
    }
    return {};
}

std::vector<std::string> checkPublishedFiles(const fs::path& cdnRoot,
                                             const std::vector<const patch::ManifestFile*>& entries,
                                             std::uint64_t& bytesRead) {
    // One check per object (and index): the first entry naming it stands for the others.
    std::map<std::string, std::size_t> firstOf;
    std::vector<std::size_t> unique;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string key = cdnObjectOf(*entries[i]) + "|" + util::genericText(entries[i]->chunkIndexPath);
        // emplace fails on a repeated key, so only the first entry for each pair is checked.
        if (firstOf.emplace(key, i).second) unique.push_back(i);
    }
    // Large objects first, so that one does not end the run alone on one core.
    std::stable_sort(unique.begin(), unique.end(),
                     [&](std::size_t a, std::size_t b) { return entries[a]->size > entries[b]->size; });
    std::vector<std::string> problems(entries.size());
    std::atomic<std::size_t> next{0};
    std::atomic<std::uint64_t> bytes{0};
    const auto work = [&] {
        // Each atomic increment claims one unclaimed slot, so every unique pair is checked exactly
        // once.
        for (std::size_t at = next++; at < unique.size(); at = next++) {
            const std::size_t index = unique[at];
            // Each slot writes a distinct index, so no two threads write the same string.
            problems[index] = checkPublishedFile(cdnRoot, *entries[index]);
            // The counted bytes come from manifest sizes, not from bytes actually read.
            bytes += entries[index]->size;
        }
    };
    const std::size_t workers =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, std::max<std::size_t>(unique.size(), 1));
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < workers; ++i) threads.emplace_back(work);
    // The calling thread is one of the workers, so the loop starts only workers minus one threads.
    work();
    for (std::thread& thread : threads) thread.join();
    bytesRead = bytes;

    std::vector<std::string> answers(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // The key maps to the index of the pair's first entry, whose result every entry with that
        // key shares.
        answers[i] = problems[firstOf[cdnObjectOf(*entries[i]) + "|" + util::genericText(entries[i]->chunkIndexPath)]];
    }
    return answers;
}

}  // namespace quenra::cdn
