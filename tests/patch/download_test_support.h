/*
 * Gives each test its own canonical game folder, temporary root and HTTPS test server, plus
 * helpers to write, read and hash files and build manifest entries. A test publishes bytes for a
 * ManifestFile, builds a manager from settings() aimed at that server, and calls planAndQueue.
 * runUntilSettled then calls processInitQueue and pumpTransfers in turn until the snapshot shows
 * every planned file installed or failed. The fixture builds server before root and temp, since
 * its members are initialized in declaration order.
 */
#pragma once

// Shared pieces of the download engine tests: a game folder and a temporary root per test, a
// manager pointed at the HTTPS test server with short retry pauses, and a loop that drives it
// until every planned file has settled.
#include <gtest/gtest.h>
#include <xxhash.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "patch/download_manager.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"

namespace quenra::patch::testing_support {

namespace fs = std::filesystem;

// XXH64 with seed 0; manifest entries from managed carry this hash, and tests compare hashTempFile
// results with it.
inline std::uint64_t hashOf(const std::string& bytes) { return XXH64(bytes.data(), bytes.size(), 0); }

inline void writeFile(const fs::path& file, const std::string& bytes) {
    // Parent folders are created first, so tests can write nested paths in one call.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// A missing or unreadable file gives an empty string, because nothing can be inserted from a
// stream that did not open.
inline std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

inline ManifestFile managed(const std::string& local, const std::string& bytes) {
    // For example, managed("data/x.pak", "new version") gives remote path "manifest/data/x.pak",
    // size 11 and the hash of those bytes.
    return {local, "manifest/" + local, bytes.size(), hashOf(bytes)};
}

inline Manifest manifestOf(std::vector<ManifestFile> files) {
    Manifest manifest("1.0");
    manifest.files = std::move(files);
    return manifest;
}

// Every file name below `folder` (recursively) that starts with `prefix` or ends with `suffix`.
inline std::vector<std::string> namesMatching(const fs::path& folder, const std::string& prefix,
                                              const std::string& suffix) {
    std::vector<std::string> names;
    std::error_code error;
    // A missing folder gives an empty list instead of an error.
    if (!fs::exists(folder, error)) return names;
    for (const auto& entry : fs::recursive_directory_iterator(folder, error)) {
        const std::string name = entry.path().filename().string();
        // An empty prefix or suffix never matches, so a caller can test by one side alone. Entries
        // of any type count, folders included.
        const bool prefixed = !prefix.empty() && name.rfind(prefix, 0) == 0;
        const bool suffixed = !suffix.empty() && name.size() >= suffix.size() &&
                              name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        if (prefixed || suffixed) names.push_back(name);
    }
    return names;
}

// How many times `needle` occurs in `text`.
inline std::size_t countOf(const std::string& text, const std::string& needle) {
    std::size_t count = 0;
    // The search resumes after the end of each match, so overlaps count once: "aaa" contains "aa"
    // once.
    for (std::size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) {
        ++count;
    }
    return count;
}

class DownloadTest : public ::testing::Test {
protected:
    // Every retry waits 1 and each install pause step takes 1 ms, which keeps failing tests short;
    // the proxy lookup finds no proxy for any URL.
    DownloadSettings settings() const {
        return DownloadSettings{.cdnBaseUrl = server.baseUrl(),
                                .gameRoot = root,
                                .tempRoot = temp,
                                .retryDelay = [](int) -> std::uint64_t { return 1; },
                                .installPauseStep = std::chrono::milliseconds(1),
                                .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }};
    }

    std::unique_ptr<DownloadManager> makeManager() const { return makeManager(settings()); }

    static std::unique_ptr<DownloadManager> makeManager(DownloadSettings custom) {
        auto manager = std::make_unique<DownloadManager>(std::move(custom));
        // A failed initialize is recorded as a test failure, but the manager is still returned.
        EXPECT_TRUE(manager->initialize());
        return manager;
    }

    // Publishes `bytes` as the CDN object of `file`.
    void publish(const ManifestFile& file, const std::string& bytes) {
        // The served path is "/" followed by the remote path with forward slashes.
        server.serve("/" + file.remotePath.generic_string(), test::TestResponse{.body = bytes});
    }

    static void planAndQueue(DownloadManager& manager, const std::vector<ManifestFile>& missing,
                             const std::vector<ManifestFile>& mismatched = {}) {
        // The plan sees both lists before either is queued.
        manager.preparePlan(missing, mismatched);
        ASSERT_TRUE(manager.queueDownloadsParallel(missing));
        ASSERT_TRUE(manager.queueDownloadsParallel(mismatched));
    }

    // Drives the manager like the download worker until every planned file is installed or
    // failed and nothing waits; gives up after `limit`.
    static ProgressSnapshot runUntilSettled(DownloadManager& manager,
                                            std::chrono::seconds limit = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            manager.processInitQueue();
            manager.pumpTransfers();
            ProgressSnapshot snapshot = manager.snapshot();
            // Settled means nothing is queued and every planned file counts as completed or
            // failed.
            if (snapshot.queuedJobs == 0 && snapshot.completedFiles + snapshot.failedFiles == snapshot.totalFiles) {
                return snapshot;
            }
            if (std::chrono::steady_clock::now() > deadline) {
                // A non-fatal failure returns the last snapshot, so the caller's own expectations
                // still run.
                ADD_FAILURE() << "downloads did not settle";
                return snapshot;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    fs::path tempPathOf(const DownloadManager& manager, const ManifestFile& file) const {
        // The partial file's path depends on the target under root and on the expected hash.
        return manager.tempPathFor(root / file.localPath, file.hash);
    }

    test::HttpsTestServer server;
    // Made canonical so that paths built from root have no symbolic links in them; temp is not.
    fs::path root = fs::canonical(test::makeTempFolder("game"));
    fs::path temp = test::makeTempFolder("temp");
};

}  // namespace quenra::patch::testing_support
