// Pausing and resuming the downloads while the download worker runs them on its own thread: both
// transfers stop at once with their partial files kept, and each continues with a range request
// from where it stopped, in the same run or in the next one.
#include <gtest/gtest.h>

#include <thread>

#include <fmt/format.h>

#include "download_test_support.h"
#include "patch/patch_run_state.h"
#include "patch/patch_workers.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using test::TestResponse;

constexpr std::size_t kFileBytes = 1024 * 1024;

class DownloadPauseTest : public DownloadTest {
protected:
    void SetUp() override {
        for (const char* name : {"first.pak", "second.pak"}) {
            const std::string bytes = test::HttpsTestServer::generatedBytes(files.size() * 7, kFileBytes);
            files.push_back(managed(name, bytes));
            contents.push_back(bytes);
            serveSlowly(files.back(), bytes);
        }
    }

    // About 400 kB/s per file: long enough to pause in the middle.
    void serveSlowly(const ManifestFile& file, const std::string& bytes) {
        server.serve("/" + file.remotePath.generic_string(),
                     TestResponse{.body = bytes, .dripBytes = 8192, .dripPause = 20ms});
    }

    // Bytes of each file on disk: its partial file, or its installed size.
    std::vector<std::uintmax_t> partialSizes(const DownloadManager& manager) const {
        std::vector<std::uintmax_t> sizes;
        for (const ManifestFile& file : files) {
            std::error_code error;
            const std::uintmax_t size = fs::file_size(tempPathOf(manager, file), error);
            sizes.push_back(error ? 0 : size);
        }
        return sizes;
    }

    // Waits until both files have at least `bytes` on record, so both transfers run.
    static bool bothUnderWay(const DownloadManager& manager, const fs::path& root, std::uint64_t bytes) {
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto first = manager.progressFor(root / "first.pak").value_or(FileProgress{});
            const auto second = manager.progressFor(root / "second.pak").value_or(FileProgress{});
            if (first.downloaded >= bytes && second.downloaded >= bytes) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    static ProgressSnapshot waitUntilSettled(const DownloadManager& manager) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        ProgressSnapshot snapshot = manager.snapshot();
        while (!snapshot.complete() && !snapshot.hasFailures && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            snapshot = manager.snapshot();
        }
        return snapshot;
    }

    // Each file's requests after the first: a range from exactly where its partial file stopped.
    void expectResumedFrom(const std::vector<std::uintmax_t>& kept) {
        for (std::size_t i = 0; i < files.size(); ++i) {
            const auto requests = server.requestsFor("/" + files[i].remotePath.generic_string());
            ASSERT_EQ(requests.size(), 2u) << files[i].localPath;
            EXPECT_FALSE(requests[0].header("Range").has_value());
            EXPECT_EQ(requests[1].header("Range").value_or(""), fmt::format("bytes={}-", kept[i]))
                << files[i].localPath;
            EXPECT_EQ(readFile(root / files[i].localPath), contents[i]) << files[i].localPath;
        }
    }

    std::vector<ManifestFile> files;
    std::vector<std::string> contents;
};

TEST_F(DownloadPauseTest, PauseStopsBothTransfersAtOnceAndResumeContinuesWithRanges) {
    auto manager = makeManager();
    planAndQueue(*manager, files);
    PatchRunState state;
    state.manifestStageDone.store(true);
    std::jthread worker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
    ASSERT_TRUE(bothUnderWay(*manager, root, 64 * 1024));

    manager->setPaused(true);
    const auto pausedAt = std::chrono::steady_clock::now();
    const std::vector<std::uintmax_t> kept = partialSizes(*manager);
    const ProgressSnapshot paused = manager->snapshot();
    EXPECT_TRUE(paused.paused);
    EXPECT_FALSE(paused.complete());
    EXPECT_EQ(paused.bytesPerSecond, 0.0);
    for (const std::uintmax_t size : kept) {
        EXPECT_GT(size, 0u);
        EXPECT_LT(size, kFileBytes);
    }
    // The partial files hold every byte the progress counted: nothing was lost in a buffer.
    EXPECT_EQ(paused.bytesDone, kept[0] + kept[1]);

    // A second later nothing more has arrived, and nothing was installed or started again.
    std::this_thread::sleep_for(1s);
    EXPECT_LT(std::chrono::steady_clock::now() - pausedAt, 5s);
    EXPECT_EQ(partialSizes(*manager), kept);
    EXPECT_EQ(manager->snapshot().bytesDone, paused.bytesDone);
    EXPECT_EQ(manager->snapshot().completedFiles, 0u);
    for (const ManifestFile& file : files) {
        EXPECT_EQ(server.requestCount("/" + file.remotePath.generic_string()), 1u);
        EXPECT_FALSE(fs::exists(root / file.localPath));
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        server.serve("/" + files[i].remotePath.generic_string(), TestResponse{.body = contents[i]});
    }
    manager->setPaused(false);
    const ProgressSnapshot done = waitUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_FALSE(done.paused);
    expectResumedFrom(kept);
    EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
}

TEST_F(DownloadPauseTest, ClosingWhilePausedLosesNothingAndTheNextStartResumes) {
    std::vector<std::uintmax_t> kept;
    {
        auto manager = makeManager();
        planAndQueue(*manager, files);
        PatchRunState state;
        state.manifestStageDone.store(true);
        std::jthread worker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
        ASSERT_TRUE(bothUnderWay(*manager, root, 64 * 1024));
        manager->setPaused(true);
        kept = partialSizes(*manager);
        worker.request_stop();
        worker.join();
    }  // the patcher closes while paused

    auto next = makeManager();
    EXPECT_FALSE(next->paused()) << "a new start downloads again";
    for (std::size_t i = 0; i < files.size(); ++i) {
        ASSERT_EQ(fs::file_size(tempPathOf(*next, files[i])), kept[i]);
        server.serve("/" + files[i].remotePath.generic_string(), TestResponse{.body = contents[i]});
    }
    planAndQueue(*next, files);
    EXPECT_EQ(next->snapshot().bytesTotal, 2 * kFileBytes - kept[0] - kept[1]);
    EXPECT_TRUE(runUntilSettled(*next).complete());
    expectResumedFrom(kept);
}

TEST_F(DownloadPauseTest, NothingStartsWhilePausedBeforeTheFirstTransfer) {
    auto manager = makeManager();
    manager->setPaused(true);
    planAndQueue(*manager, files);
    for (int round = 0; round < 20; ++round) {
        EXPECT_FALSE(manager->processInitQueue());
        manager->pumpTransfers();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(server.requests().size(), 0u);
    EXPECT_EQ(manager->snapshot().queuedJobs, files.size());

    for (std::size_t i = 0; i < files.size(); ++i) {
        server.serve("/" + files[i].remotePath.generic_string(), TestResponse{.body = contents[i]});
    }
    manager->setPaused(false);
    EXPECT_TRUE(runUntilSettled(*manager).complete());
}

}  // namespace
}  // namespace quenra::patch
