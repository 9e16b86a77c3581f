// The two patch workers on real threads, and the progress snapshot they feed.
#include "patch/patch_workers.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <stop_token>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "download_test_support.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "patch/file_validator.h"
#include "remote/log_capture.h"
#include "support/small_file_system.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

// Tests use the root, temp and server members and the makeManager, managed, publish and manifestOf
// helpers inherited from DownloadTest; each test drives runManifestWorker and runDownloadWorker
// against the local HTTPS test server and a game folder under root.
class PatchWorkersTest : public DownloadTest {
protected:
    // Runs both workers like the start-up sequence until the snapshot says the run is complete or
    // failed, or the run ended; then stops and joins them in the same order as the shut-down.
    ProgressSnapshot runWorkers(DownloadManager& manager, const ManifestSource& source, PatchRunState& state) {
        // Both threads capture manager, source and state by reference, so they must be joined
        // before this function returns; the explicit joins below do that on every way out of the
        // polling loop.
        std::jthread manifestWorker([&](std::stop_token stop) { runManifestWorker(manager, source, state, stop); });
        std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(manager, state, stop); });
        // A 60-second ceiling turns a hung worker into a test failure instead of a test that never
        // ends.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        ProgressSnapshot snapshot;
        for (;;) {
            snapshot = manager.snapshot();
            // Without manifestStageDone, a snapshot taken before the plan is queued could already
            // meet the count equality; with six files, 4 completed and 1 failed gives 5, not 6, so
            // polling goes on.
            const bool settled = state.manifestStageDone.load() && snapshot.queuedJobs == 0 &&
                                 snapshot.completedFiles + snapshot.failedFiles == snapshot.totalFiles;
            // running turns false once a stage fails fatally, as
            // FatalStagesEndTheRunWithTheirMessage expects, so a failed run ends the loop as well.
            if (!state.running.load() || settled) break;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the run did not end";
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Both stops are requested before either join, so neither join waits on a worker that was
        // never asked to stop.
        manifestWorker.request_stop();
        downloadWorker.request_stop();
        manifestWorker.join();
        downloadWorker.join();
        // A fresh snapshot after the joins covers any work the workers finished between the last
        // poll and stopping.
        return manager.snapshot();
    }

    // The manifest and folder list are captured by value, so the source stays usable after the
    // caller's arguments are gone; folders default to an empty list.
    static ManifestSource sourceOf(Manifest manifest, std::vector<std::string> folders = {}) {
        return ManifestSource{.loadManifest = [manifest] { return std::optional<Manifest>(manifest); },
                              .managedFolders = [folders] { return folders; }};
    }
};

TEST_F(PatchWorkersTest, FullRunFromEmptyFolderEndsComplete) {
    std::vector<ManifestFile> files;
    for (int index = 0; index < 6; ++index) {
        // Six files of growing size with different first arguments: index 0 gives 100,000 bytes
        // and index 5 gives 100,000 + 5 × 77,777 = 488,885 bytes.
        const std::string bytes = test::HttpsTestServer::generatedBytes(index * 1000, 100'000 + index * 77'777);
        files.push_back(managed(fmt::format("data/part{}.bin", index), bytes));
        publish(files.back(), bytes);
    }
    // obsolete.bin lies in the managed "data" folder but is not in the manifest, so the run is
    // expected to delete it.
    writeFile(root / "data" / "obsolete.bin", "not in the manifest");
    auto manager = makeManager();
    PatchRunState state;
    const ProgressSnapshot snapshot = runWorkers(*manager, sourceOf(manifestOf(files), {"data"}), state);

    EXPECT_TRUE(snapshot.complete());
    EXPECT_EQ(snapshot.totalFiles, 6u);
    EXPECT_FLOAT_EQ(snapshot.percent, 100.0f);
    EXPECT_EQ(state.firstFatalMessage(), "");
    for (const ManifestFile& file : files) EXPECT_EQ(hashOf(readFile(root / file.localPath)), file.hash);
    EXPECT_FALSE(fs::exists(root / "data" / "obsolete.bin"));
    // A completed run leaves no "tmp_" file in temp and no ".bak" file in root.
    EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
    EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
}

TEST_F(PatchWorkersTest, AReleaseListingThePatchersOwnNamesKeepsEveryFile) {
    // "ui.pak.bak" and "ui.pak.patching" are game files of this release, not the backup and the
    // set-aside copy of "ui.pak": installing or patching "ui.pak" leaves them as they are.
    const std::string backupBytes = "a game file named like a backup";
    const std::string setAsideBytes = "a game file named like a set-aside copy";
    // Publishes the three files with the given ui.pak bytes; with withIndex, it also chunks
    // ui.pak, serves the serialized index at /indexes/ui and sets ui.pak's chunkIndexPath to point
    // there.
    const auto releaseOf = [&](const std::string& uiBytes, bool withIndex) {
        std::vector<ManifestFile> files = {managed("data/ui.pak", uiBytes), managed("data/ui.pak.bak", backupBytes),
                                           managed("data/ui.pak.patching", setAsideBytes)};
        for (ManifestFile& file : files) {
            const std::string& bytes = file.localPath == "data/ui.pak" ? uiBytes
                                       : file.localPath == "data/ui.pak.bak" ? backupBytes
                                                                             : setAsideBytes;
            publish(file, bytes);
        }
        if (withIndex) {
            // The index is built from a copy in its own temp folder, so chunking never touches the
            // game folder under root.
            const fs::path copy = test::makeTempFolder("published") / "ui.pak";
            writeFile(copy, uiBytes);
            std::string error;
            const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error, kDefaultBlockSize);
            EXPECT_TRUE(index) << error;
            files[0].chunkIndexPath = "indexes/ui";
            server.serve("/indexes/ui", TestResponse{.body = serializeChunkIndex(*index)});
        }
        return files;
    };
    // first is 3 MiB; second changes 5,000 bytes at offset 100,000 and third changes 1,000 more at
    // offset 2,000,000, so each release is a small edit of the one before it.
    const std::string first = test::HttpsTestServer::generatedBytes(0, 3 * 1024 * 1024);
    std::string second = first;
    second.replace(100'000, 5'000, std::string(5'000, 's'));
    std::string third = second;
    third.replace(2'000'000, 1'000, std::string(1'000, 't'));
    struct Step {
        const char* name;
        const std::string& uiBytes;
        bool withIndex;
        const char* logged;  // how ui.pak was updated
    };
    // The steps share one root and run in order, so each one starts from what the previous step
    // left behind.
    const Step steps[] = {
        {"first install", first, false, ""},
        {"ui.pak downloaded whole over its previous version", second, false, ""},
        {"ui.pak patched in place", third, true, "patched in place"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<ManifestFile> files = releaseOf(step.uiBytes, step.withIndex);
        test::LogCapture log;
        auto manager = makeManager();
        PatchRunState state;
        const ProgressSnapshot snapshot = runWorkers(*manager, sourceOf(manifestOf(files), {"data"}), state);
        // log.finish("INFO") collects the INFO lines written since the capture began, for the
        // "patched in place" check below.
        const std::vector<std::string> info = log.finish("INFO");
        EXPECT_TRUE(snapshot.complete()) << snapshot.lastError << state.firstFatalMessage();
        EXPECT_EQ(readFile(root / "data/ui.pak"), step.uiBytes);
        EXPECT_EQ(readFile(root / "data/ui.pak.bak"), backupBytes);
        EXPECT_EQ(readFile(root / "data/ui.pak.patching"), setAsideBytes);
        // Exactly three entries starting with "ui.pak" means the run left no extra copy of ui.pak
        // behind.
        EXPECT_EQ(namesMatching(root, "ui.pak", "").size(), 3u) << "nothing else left beside them";
        // An empty logged text means the step requires no particular log line.
        if (*step.logged != '\0') {
            EXPECT_TRUE(std::any_of(info.begin(), info.end(), [&](const std::string& line) {
                return line.find(step.logged) != std::string::npos;
            })) << fmt::format("{}", fmt::join(info, "\n"));
        }
    }
}

TEST_F(PatchWorkersTest, TheSummaryLineSaysHowTheRunEndedAndCountsChunkIndexes) {
    const std::string bytes = test::HttpsTestServer::generatedBytes(3, 1024 * 1024);
    std::string edited = bytes;
    edited.replace(500'000, 1'000, std::string(1'000, 'e'));
    // The index describes edited, the version the delta case publishes, and its serialized size is
    // the count the summary line must report for that case.
    std::string indexBytes;
    {
        const fs::path copy = test::makeTempFolder("published") / "delta.bin";
        writeFile(copy, edited);
        std::string error;
        const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error, kDefaultBlockSize);
        ASSERT_TRUE(index) << error;
        indexBytes = serializeChunkIndex(*index);
    }
    struct Case {
        const char* name;
        std::function<ManifestFile()> prepare;
        bool closeMidDownload;  // the window is closed once the download has begun
        const char* result;
        // This is the chunk-index byte count the summary line must contain: 0, except for the
        // delta case.
        std::uint64_t chunkIndexBytes;
    };
    const Case cases[] = {
        {"every file installed",
         [&] {
             const ManifestFile file = managed("data/whole.bin", bytes);
             publish(file, bytes);
             return file;
         },
         false, "completed", 0},
        {"a delta update",
         [&] {
             ManifestFile file = managed("data/delta.bin", edited);
             file.chunkIndexPath = "indexes/delta";
             // The local copy holds the old bytes, so the index-based update has data to patch
             // from.
             writeFile(root / file.localPath, bytes);
             publish(file, edited);
             server.serve("/indexes/delta", TestResponse{.body = indexBytes});
             return file;
         },
         false, "completed", indexBytes.size()},
        {"a file the server refuses",
         [&] {
             const ManifestFile file = managed("data/refused.bin", bytes);
             // A 404 for the only file makes the run end as "failed".
             server.serve("/" + file.remotePath.generic_string(), TestResponse{.status = 404});
             return file;
         },
         false, "failed", 0},
        {"the window closed mid-download",
         [&] {
             const ManifestFile file = managed("data/slow.bin", bytes);
             // The body drips 16 KiB at a time with 20 ms pauses; 1 MiB / 16 KiB = 64 pieces,
             // about 1.3 s, which leaves time to stop the run mid-download.
             server.serve("/" + file.remotePath.generic_string(),
                          TestResponse{.body = bytes, .dripBytes = 16 * 1024, .dripPause = std::chrono::milliseconds(20)});
             return file;
         },
         true, "cut short", 0},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const ManifestFile file = scenario.prepare();
        const ManifestSource source = sourceOf(manifestOf({file}));
        test::LogCapture log;
        auto manager = makeManager();
        PatchRunState state;
        // The workers run without runWorkers' settling loop; leaving this block destroys both
        // jthreads, which requests stop and joins them while the body is still dripping.
        if (scenario.closeMidDownload) {
            std::jthread manifestWorker([&](std::stop_token stop) { runManifestWorker(*manager, source, state, stop); });
            std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            // The wait ends once any byte has arrived, or after 30 s.
            while (manager->snapshot().bytesDone == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_GT(manager->snapshot().bytesDone, 0u);
        } else {
            runWorkers(*manager, source, state);
        }
        // The summary line is searched for only after the manager is destroyed.
        manager.reset();
        std::string line;
        for (const std::string& info : log.finish("INFO")) {
            // If more than one summary line appears, the last one is kept.
            if (info.starts_with("Patch run summary: ")) line = info;
        }
        // The line must start with the outcome word, for example "Patch run summary: cut short; ".
        EXPECT_TRUE(line.starts_with(fmt::format("Patch run summary: {}; ", scenario.result))) << line;
        // For the delta case this looks for " and N byte(s) of chunk indexes," with N =
        // indexBytes.size().
        EXPECT_NE(line.find(fmt::format(" and {} byte(s) of chunk indexes,", scenario.chunkIndexBytes)), std::string::npos)
            << line;
    }
}

TEST_F(PatchWorkersTest, FileUnderTwoLetterCasesEndsUnderTheManifestSpellingOnly) {
    const std::string current = test::HttpsTestServer::generatedBytes(7, 40'000);
    const std::string old = test::HttpsTestServer::generatedBytes(8, 40'000);
    // The manifest spells the folder "Maps", so the lowercase "maps" folder is the other spelling.
    const ManifestFile file = managed("Maps/a.bin", current);
    publish(file, current);
    struct Case {
        const char* name;
        std::string manifestSpelling;  // contents of Maps/a.bin
        std::string otherSpelling;     // contents of maps/a.bin
        bool otherFirst;               // which folder is created first
    };
    // The cases cover every mix of which spelling holds the current bytes and which folder is made
    // first.
    const std::vector<Case> cases = {
        {"manifest spelling current, created first", current, old, false},
        {"manifest spelling current, created last", current, old, true},
        {"other spelling current, created first", old, current, true},
        {"other spelling current, created last", old, current, false},
        {"both outdated, manifest spelling first", old, old, false},
        {"both outdated, manifest spelling last", old, old, true},
    };
    // On a tmpfs the folder lists its entries in the order they were made, so "first" and "last"
    // really change which spelling the walk meets first; ext4 lists them by a hash of the name.
    test::SmallFileSystem disk(64 << 20);
    // Needs the 64 MiB small file system; if it cannot be mounted, the test is skipped with the
    // reason.
    if (!disk.mounted()) GTEST_SKIP() << disk.reason();
    int caseNumber = 0;
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case gets its own case-N folder under the mount, so root changes with every case.
        root = fs::canonical(disk.folder()) / ("case-" + std::to_string(++caseNumber));
        fs::create_directories(root);
        // otherFirst decides whether "maps" is created before or after "Maps".
        if (item.otherFirst) writeFile(root / "maps" / "a.bin", item.otherSpelling);
        writeFile(root / "Maps" / "a.bin", item.manifestSpelling);
        if (!item.otherFirst) writeFile(root / "maps" / "a.bin", item.otherSpelling);

        auto manager = makeManager();
        PatchRunState state;
        EXPECT_TRUE(runWorkers(*manager, sourceOf(manifestOf({file})), state).complete());
        EXPECT_EQ(readFile(root / "Maps" / "a.bin"), current);
        // Whichever folder held the current bytes, only the manifest spelling remains.
        EXPECT_FALSE(fs::exists(root / "maps" / "a.bin"));

        // The next start finds nothing to fetch.
        const ValidationResult next = FileValidator(root).validateAgainstManifestParallel(manifestOf({file}), {});
        EXPECT_TRUE(next.missing.empty());
        EXPECT_TRUE(next.mismatched.empty());
        EXPECT_EQ(next.bytesToDownload, 0u);
    }
}

TEST_F(PatchWorkersTest, RunThroughTheConfigurationStore) {
    const std::string bytes = test::HttpsTestServer::generatedBytes(0, 50'000);
    const ManifestFile file = managed("data/game.pak", bytes);
    publish(file, bytes);
    // The configuration names manifest.json as the manifest and "data" as the managed folder.
    server.serve("/config.json", TestResponse{.body = R"({"version": "1.4.8", "manifest_file": "manifest.json",
        "game": {"executable": "game"}, "managed_folders": ["data"]})"});
    const nlohmann::json manifest{
        {"version", "3.1"},
        {"files", {{{"path", "manifest/data/game.pak"}, {"size", bytes.size()}, {"hash", std::to_string(file.hash)}}}}};
    server.serve("/manifest.json", TestResponse{.body = manifest.dump()});
    // stray.txt lies in the managed folder but not in the manifest, so it is expected to be
    // removed.
    writeFile(root / "data" / "stray.txt", "not managed");

    // The last argument is a callback that takes a milliseconds value and does nothing here.
    remote::ConfigStore store(server.baseUrl(), temp / "config-cache.json", [](std::chrono::milliseconds) {});
    // stderr is captured only to keep it out of the test output; it is thrown away at the
    // GetCapturedStderr call below.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(store.loadConfiguration("config.json"));
    auto manager = makeManager();
    PatchRunState state;
    // The ConfigStore itself is passed where the other tests pass a ManifestSource.
    std::jthread manifestWorker([&](std::stop_token stop) { runManifestWorker(*manager, store, state, stop); });
    std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The loop ends when the run completes, when running goes false, or at the 60 s deadline.
    while (!manager->snapshot().complete() && state.running.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    manifestWorker.request_stop();
    downloadWorker.request_stop();
    manifestWorker.join();
    downloadWorker.join();
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(manager->snapshot().complete());
    EXPECT_EQ(readFile(root / "data" / "game.pak"), bytes);
    EXPECT_FALSE(fs::exists(root / "data" / "stray.txt"));
}

TEST_F(PatchWorkersTest, SnapshotIsIdleBeforeAPlanAndUpToDateForAnEmptyOne) {
    auto manager = makeManager();
    // Before any plan exists, the snapshot is idle and neither up to date nor complete.
    ProgressSnapshot before = manager->snapshot();
    EXPECT_TRUE(before.idle);
    EXPECT_FALSE(before.upToDate);
    EXPECT_FALSE(before.complete());
    EXPECT_FLOAT_EQ(before.percent, 0.0f);

    // game.bin already matches the manifest, so the plan is empty: no files, 100 %, and no request
    // reaches the server.
    writeFile(root / "game.bin", "current");
    PatchRunState state;
    const ProgressSnapshot after = runWorkers(*manager, sourceOf(manifestOf({managed("game.bin", "current")})), state);
    EXPECT_FALSE(after.idle);
    EXPECT_TRUE(after.upToDate);
    EXPECT_TRUE(after.complete());
    EXPECT_EQ(after.totalFiles, 0u);
    EXPECT_FLOAT_EQ(after.percent, 100.0f);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(PatchWorkersTest, OneFailedFileSetsFailuresWhileOthersComplete) {
    const ManifestFile good = managed("good.bin", "fine");
    // bad.bin is never published, so its download fails while good.bin completes.
    const ManifestFile bad = managed("bad.bin", "never served");
    publish(good, "fine");
    auto manager = makeManager();
    PatchRunState state;
    testing::internal::CaptureStderr();
    const ProgressSnapshot snapshot = runWorkers(*manager, sourceOf(manifestOf({good, bad})), state);
    testing::internal::GetCapturedStderr();

    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_FALSE(snapshot.upToDate);
    EXPECT_FALSE(snapshot.complete());
    EXPECT_EQ(snapshot.totalFiles, 2u);
    EXPECT_EQ(snapshot.completedFiles, 1u);
    EXPECT_EQ(snapshot.failedFiles, 1u);
    EXPECT_EQ(readFile(root / "good.bin"), "fine");
    // A failed file does not end the run.
    EXPECT_EQ(state.firstFatalMessage(), "");
}

TEST_F(PatchWorkersTest, FatalStagesEndTheRunWithTheirMessage) {
    struct Case {
        const char* name;
        ManifestSource source;
        const char* message;
    };
    // The link inside root points to a folder outside it, so a manifest path through the link must
    // be refused.
    fs::create_directories(root / "inside");
    const fs::path outside = test::makeTempFolder("outside");
    fs::create_directory_symlink(outside, root / "inside" / "link");
    // Each case ends in a different stage with its own user-facing message; an exception from
    // loadManifest is also logged to stderr.
    const std::vector<Case> cases = {
        {"no manifest", ManifestSource{.loadManifest = [] { return std::optional<Manifest>(); }, .managedFolders = {}},
         "The update manifest is unavailable or invalid."},
        {"path through a link outside", sourceOf(manifestOf({managed("inside/link/x.bin", "x")})),
         "One or more local paths are invalid or outside the game directory."},
        {"cleanup refused", sourceOf(manifestOf({managed("x.bin", "x")}), {"../elsewhere"}),
         "Some obsolete game files could not be removed. Close the game and try again."},
        {"exception", ManifestSource{.loadManifest = []() -> std::optional<Manifest> { throw std::runtime_error("boom"); },
                                     .managedFolders = {}},
         "Game file verification failed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto manager = makeManager();
        PatchRunState state;
        testing::internal::CaptureStderr();
        const ProgressSnapshot snapshot = runWorkers(*manager, c.source, state);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(state.firstFatalMessage(), c.message);
        EXPECT_FALSE(state.running.load());
        EXPECT_TRUE(state.manifestStageDone.load());
        EXPECT_TRUE(snapshot.idle);
        // Each fatal case also ends the run: running goes false, the manifest stage still counts
        // as done, and no plan is made, so the snapshot stays idle.
        if (std::string(c.name) == "exception") {
            EXPECT_NE(log.find("Manifest worker failed: boom"), std::string::npos);
        }
    }
    // Across all cases, no request reached the server and nothing was written through the link.
    EXPECT_TRUE(server.requests().empty());
    EXPECT_TRUE(fs::is_empty(outside));
}

TEST_F(PatchWorkersTest, StopDuringValidationEndsSilentlyWithoutPlan) {
    writeFile(root / "big.bin", std::string(1 << 20, 'x'));
    auto manager = makeManager();
    PatchRunState state;
    std::stop_source stopSource;
    // loadManifest requests the stop itself, so the stop lands while the manifest stage is
    // running.
    const ManifestSource source{.loadManifest =
                                    [&] {
                                        // The stop arrives while the manifest stage is under way.
                                        stopSource.request_stop();
                                        // The manifest wants "other" in big.bin, which holds 1 MiB
                                        // of 'x', so without the stop a download would be planned.
                                        return std::optional<Manifest>(manifestOf({managed("big.bin", "other")}));
                                    },
                                .managedFolders = {}};
    // This runs on the test thread and returns when the stage ends.
    runManifestWorker(*manager, source, state, stopSource.get_token());
    EXPECT_EQ(state.firstFatalMessage(), "");
    // The stop is not treated as a failure: running stays true and no fatal message is set.
    EXPECT_TRUE(state.running.load());
    // The stage is still marked done, so a poll like runWorkers' settled test can tell it has
    // ended.
    EXPECT_TRUE(state.manifestStageDone.load());
    EXPECT_TRUE(manager->snapshot().idle);
}

TEST_F(PatchWorkersTest, StoppedBeforeStartDoesNothingButFinishTheStage) {
    auto manager = makeManager();
    PatchRunState state;
    std::stop_source stopSource;
    // The stop is requested before the worker starts, so loadManifest is never called.
    stopSource.request_stop();
    bool asked = false;
    runManifestWorker(*manager,
                      ManifestSource{.loadManifest = [&] {
                                         asked = true;
                                         return std::optional<Manifest>();
                                     },
                                     .managedFolders = {}},
                      state, stopSource.get_token());
    EXPECT_FALSE(asked);
    EXPECT_TRUE(state.manifestStageDone.load());
    EXPECT_EQ(state.firstFatalMessage(), "");
}

TEST_F(PatchWorkersTest, DownloadWorkerEndsWhenTheRunEnds) {
    auto manager = makeManager();
    PatchRunState state;
    // This worker gets no stop request; it has to end by itself once fail() sets running to false,
    // or the join never returns.
    std::jthread worker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
    state.fail("first");
    // A second failure does not replace the first message.
    state.fail("second");
    worker.join();
    EXPECT_EQ(state.firstFatalMessage(), "first");
}

}  // namespace
}  // namespace quenra::patch
