// The download manager on a small file system made for the test: a plan that does not fit starts
// no transfer and names the exact shortfall; "Try again" starts it once it fits; a disk that fills
// during a download stops it with the same message, its partial file and the installed files kept,
// also when it fills while the last bytes are still on their way from the write buffer to the disk.
#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <fmt/format.h>

#include <atomic>

#include "download_test_support.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "remote/log_capture.h"
#include "support/small_file_system.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using namespace std::chrono_literals;
using test::TestResponse;

std::uint64_t freeBytes(const fs::path& folder) {
    struct statvfs space {};
    EXPECT_EQ(::statvfs(folder.c_str(), &space), 0);
    return static_cast<std::uint64_t>(space.f_bavail) * space.f_frsize;
}

// Something else takes the room on the disk until at most `left` bytes are free.
void fillUntilFree(const fs::path& mount, std::uint64_t left) {
    std::ofstream filler(mount / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (freeBytes(mount) > left && filler.write(block.data(), block.size())) filler.flush();
}

class DownloadDiskSpaceTest : public DownloadTest {
protected:
    void SetUp() override {
        if (!disk.mounted()) GTEST_SKIP() << disk.reason();
        mount = fs::canonical(disk.folder());
        root = mount / "game";
        temp = mount / "temp";
        fs::create_directories(root);
        fs::create_directories(temp);
    }

    test::SmallFileSystem disk{4 << 20};
    fs::path mount;  // where the small file system is, without links
};

TEST_F(DownloadDiskSpaceTest, ShortDiskStartsNoTransferAndNamesTheExactFigure) {
    const std::string bytes = test::HttpsTestServer::generatedBytes(0, 3'000'000);
    const ManifestFile file = managed("data/world.pak", bytes);
    publish(file, bytes);
    auto manager = makeManager();
    // A partial file from an earlier run: only the rest is still to fetch.
    writeFile(tempPathOf(*manager, file), bytes.substr(0, 1'000'000));
    planAndQueue(*manager, {file});

    const std::uint64_t available = freeBytes(mount);
    const std::uint64_t needed = 2'000'000 + 3'000'000;  // the rest of the file, and its backup
    ASSERT_GT(needed, available);
    test::LogCapture log;
    for (int round = 0; round < 5; ++round) {
        EXPECT_FALSE(manager->processInitQueue());
        manager->pumpTransfers();
    }
    const auto errors = log.finish("ERROR");

    const ProgressSnapshot snapshot = manager->snapshot();
    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_FALSE(snapshot.complete());
    EXPECT_EQ(snapshot.diskSpaceMoreNeeded, needed - available);
    EXPECT_EQ(snapshot.diskSpaceWhere, mount.string());
    ASSERT_EQ(errors.size(), 1u) << "logged once, not every round";
    EXPECT_EQ(errors[0], fmt::format("Not enough disk space on '{}': {} bytes more needed ({} bytes needed, {} bytes free)",
                                     mount.string(), needed - available, needed, available));
    EXPECT_EQ(server.requests().size(), 0u) << "no transfer started";
    EXPECT_EQ(fs::file_size(tempPathOf(*manager, file)), 1'000'000u) << "the partial file stays";

    // "Try again" on the same disk: still short.
    manager->checkDiskSpaceAgain();
    EXPECT_FALSE(manager->processInitQueue());
    EXPECT_EQ(manager->snapshot().diskSpaceMoreNeeded, needed - freeBytes(mount));

    // Room made: "Try again" downloads the rest with a range request.
    ASSERT_TRUE(disk.resize(16 << 20));
    manager->checkDiskSpaceAgain();
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(done.diskSpaceMoreNeeded, 0u);
    EXPECT_EQ(readFile(root / "data" / "world.pak"), bytes);
    const auto requests = server.requestsFor("/manifest/data/world.pak");
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=1000000-");
}

TEST_F(DownloadDiskSpaceTest, DiskFillingDuringTheDownloadKeepsThePartialAndTheInstalledFiles) {
    ASSERT_TRUE(disk.resize(8 << 20));
    const std::string oldBytes = "the installed version";
    writeFile(root / "data" / "world.pak", oldBytes);
    const std::string bytes = test::HttpsTestServer::generatedBytes(5, 3'000'000);
    const ManifestFile file = managed("data/world.pak", bytes);
    server.serve("/manifest/data/world.pak", TestResponse{.body = bytes, .dripBytes = 8192, .dripPause = 5ms});
    auto manager = makeManager();
    planAndQueue(*manager, {}, {file});

    // Under way: then something else takes nearly all the room that is left.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (manager->snapshot().bytesDone < 256 * 1024 && std::chrono::steady_clock::now() < deadline) {
        manager->processInitQueue();
        manager->pumpTransfers();
        manager->waitForActivity(5ms);
    }
    ASSERT_GE(manager->snapshot().bytesDone, 256u * 1024);
    fillUntilFree(mount, 64 * 1024);

    test::LogCapture log;
    ProgressSnapshot snapshot = manager->snapshot();
    while (snapshot.diskSpaceMoreNeeded == 0 && !snapshot.complete() && std::chrono::steady_clock::now() < deadline) {
        manager->processInitQueue();
        manager->pumpTransfers();
        manager->waitForActivity(5ms);
        snapshot = manager->snapshot();
    }
    const auto errors = log.finish("ERROR");
    ASSERT_GT(snapshot.diskSpaceMoreNeeded, 0u) << "the full disk was noticed";
    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_EQ(snapshot.diskSpaceWhere, mount.string());
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(fmt::format("Not enough disk space on '{}': ", mount.string()), 0), 0u) << errors[0];

    // Nothing more is fetched, the partial file stays, the installed file is untouched.
    const std::uintmax_t kept = fs::file_size(tempPathOf(*manager, file));
    EXPECT_GT(kept, 0u);
    EXPECT_LT(kept, bytes.size());
    EXPECT_EQ(bytes.compare(0, kept, readFile(tempPathOf(*manager, file))), 0) << "the kept part is the file's start";
    EXPECT_EQ(readFile(root / "data" / "world.pak"), oldBytes);
    EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
    for (int round = 0; round < 5; ++round) EXPECT_FALSE(manager->processInitQueue());
    EXPECT_EQ(server.requestCount("/manifest/data/world.pak"), 1u);

    // Room made again: the download goes on from the kept bytes.
    fs::remove(mount / "filler");
    server.serve("/manifest/data/world.pak", TestResponse{.body = bytes});
    manager->checkDiskSpaceAgain();
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(readFile(root / "data" / "world.pak"), bytes);
    const auto requests = server.requestsFor("/manifest/data/world.pak");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range").value_or(""), fmt::format("bytes={}-", kept));
}

TEST_F(DownloadDiskSpaceTest, DiskFillingBeforeTheLastBytesAreWrittenOutIsAFullDiskToo) {
    // A small file: it fits in the transfer's write buffer, so nothing reaches the disk before the
    // answer is complete.
    const std::string bytes = test::HttpsTestServer::generatedBytes(9, 40'000);
    const ManifestFile file = managed("data/small.pak", bytes);
    server.serve("/manifest/data/small.pak", TestResponse{.body = bytes, .dripBytes = 4096, .dripPause = 20ms});
    auto manager = makeManager();
    planAndQueue(*manager, {file});

    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (manager->snapshot().bytesDone < 8192 && std::chrono::steady_clock::now() < deadline) {
        manager->processInitQueue();
        manager->pumpTransfers();
        manager->waitForActivity(5ms);
    }
    ASSERT_GE(manager->snapshot().bytesDone, 8192u);
    ASSERT_FALSE(manager->snapshot().complete());
    fillUntilFree(mount, 0);

    test::LogCapture log;
    ProgressSnapshot snapshot = manager->snapshot();
    while (snapshot.diskSpaceMoreNeeded == 0 && !snapshot.hasFailures && std::chrono::steady_clock::now() < deadline) {
        manager->processInitQueue();
        manager->pumpTransfers();
        manager->waitForActivity(5ms);
        snapshot = manager->snapshot();
    }
    const auto errors = log.finish("ERROR");
    EXPECT_GT(snapshot.diskSpaceMoreNeeded, 0u) << "a full disk, not a short file: " << snapshot.lastError;
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind(fmt::format("Not enough disk space on '{}': ", mount.string()), 0), 0u) << errors[0];
    EXPECT_FALSE(fs::exists(root / "data" / "small.pak"));
    EXPECT_EQ(server.requestCount("/manifest/data/small.pak"), 1u) << "not fetched again while the disk is full";

    // Room made again: what did reach the disk is the file's start, and the rest follows.
    fs::remove(mount / "filler");
    manager->checkDiskSpaceAgain();
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(readFile(root / "data" / "small.pak"), bytes);
}

// Drives the manager until the disk is found short (or everything settled).
ProgressSnapshot runUntilDiskShort(DownloadManager& manager) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    ProgressSnapshot snapshot = manager.snapshot();
    while (snapshot.diskSpaceMoreNeeded == 0 && !(snapshot.queuedJobs == 0 && snapshot.completedFiles +
                                                  snapshot.failedFiles == snapshot.totalFiles && !snapshot.idle) &&
           std::chrono::steady_clock::now() < deadline) {
        manager.processInitQueue();
        manager.pumpTransfers();
        manager.waitForActivity(5ms);
        snapshot = manager.snapshot();
    }
    return snapshot;
}

// The temporary folder on a small file system of its own.
class DownloadTempApartTest : public DownloadDiskSpaceTest {
protected:
    void SetUp() override {
        DownloadDiskSpaceTest::SetUp();
        if (IsSkipped()) return;
        if (!tempDisk.mounted()) GTEST_SKIP() << tempDisk.reason();
        ASSERT_TRUE(disk.resize(8 << 20));
        tempMount = fs::canonical(tempDisk.folder());
        temp = tempMount / "temp";
        fs::create_directories(temp);
    }

    test::SmallFileSystem tempDisk{8 << 20};
    fs::path tempMount;
};

TEST_F(DownloadTempApartTest, AnInstallThatFindsTheGameDiskFullKeepsTheVerifiedDownloadForTryAgain) {
    // The download lands on the temporary disk; installing copies it across to the game disk (the
    // rename says EXDEV), and that copy finds the game disk full.
    const std::string oldBytes = "the installed version";
    writeFile(root / "data" / "world.pak", oldBytes);
    const std::string bytes = test::HttpsTestServer::generatedBytes(3, 3'000'000);
    const ManifestFile file = managed("data/world.pak", bytes);
    std::atomic<bool> fillOnce{true};
    server.handle("/manifest/data/world.pak", [&](const test::RecordedRequest&) {
        if (fillOnce.exchange(false)) fillUntilFree(mount, 64 * 1024);  // after the check passed
        return TestResponse{.body = bytes};
    });
    auto manager = makeManager();
    planAndQueue(*manager, {}, {file});

    test::LogCapture log;
    const ProgressSnapshot stopped = runUntilDiskShort(*manager);
    const auto errors = log.finish("ERROR");
    EXPECT_GT(stopped.diskSpaceMoreNeeded, 0u) << stopped.lastError;
    EXPECT_TRUE(stopped.hasFailures);
    EXPECT_EQ(stopped.failedFiles, 0u);
    EXPECT_EQ(stopped.diskSpaceWhere, mount.string());
    ASSERT_EQ(errors.size(), 1u) << fmt::format("{}", fmt::join(errors, "\n"));
    EXPECT_EQ(errors[0].rfind(fmt::format("Not enough disk space on '{}': ", mount.string()), 0), 0u) << errors[0];
    EXPECT_EQ(hashOf(readFile(root / "data" / "world.pak")), hashOf(oldBytes)) << "the previous version is back";
    EXPECT_EQ(hashOf(readFile(tempPathOf(*manager, file))), hashOf(bytes)) << "the verified download is kept";
    EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
    EXPECT_TRUE(namesMatching(root, "", ".staging").empty());

    // Room made: installed from the kept download, never fetched again.
    fs::remove(mount / "filler");
    manager->checkDiskSpaceAgain();
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(hashOf(readFile(root / "data" / "world.pak")), hashOf(bytes));
    EXPECT_EQ(server.requestCount("/manifest/data/world.pak"), 1u);
    EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
}

TEST_F(DownloadTempApartTest, ATemporaryDiskFillingDuringADeltaRebuildIsAFullDisk) {
    // Room on the game disk for the rebuilt file's copy beside its previous version.
    ASSERT_TRUE(disk.resize(16 << 20));
    const std::string oldBytes = test::HttpsTestServer::generatedBytes(11, 3'000'000);
    // An insertion: the new version is rebuilt whole in the temporary folder.
    const std::string bytes = oldBytes.substr(0, 10'000) + std::string(5'000, 'i') + oldBytes.substr(10'000);
    writeFile(root / "data" / "world.pak", oldBytes);
    ManifestFile file = managed("data/world.pak", bytes);
    file.objectPath = "objects/world";
    file.chunkIndexPath = "indexes/world";
    {
        const fs::path copy = test::makeTempFolder("published") / "world.pak";
        writeFile(copy, bytes);
        std::string error;
        const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error, kDefaultBlockSize);
        ASSERT_TRUE(index) << error;
        server.serve("/indexes/world", TestResponse{.body = serializeChunkIndex(*index)});
    }
    std::atomic<bool> fillOnce{true};
    server.handle("/objects/world", [&](const test::RecordedRequest&) {
        // The first range arrives after the first local bytes were copied: the rest finds no room.
        if (fillOnce.exchange(false)) fillUntilFree(tempMount, 0);
        return TestResponse{.body = bytes};
    });
    auto manager = makeManager();
    planAndQueue(*manager, {}, {file});

    test::LogCapture log;
    const ProgressSnapshot stopped = runUntilDiskShort(*manager);
    const auto warnings = log.finish("WARN");
    EXPECT_GT(stopped.diskSpaceMoreNeeded, 0u) << stopped.lastError;
    EXPECT_EQ(stopped.failedFiles, 0u);
    EXPECT_EQ(stopped.lastError, "");
    EXPECT_EQ(stopped.diskSpaceWhere, tempMount.string());
    for (const std::string& line : warnings) {
        EXPECT_EQ(line.find("read"), std::string::npos) << "not a problem of the local copy: " << line;
        EXPECT_EQ(line.find("falls back"), std::string::npos) << "the delta update goes on: " << line;
    }
    EXPECT_EQ(hashOf(readFile(root / "data" / "world.pak")), hashOf(oldBytes));

    fs::remove(tempMount / "filler");
    manager->checkDiskSpaceAgain();
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(hashOf(readFile(root / "data" / "world.pak")), hashOf(bytes));
    EXPECT_EQ(server.requestCount("/indexes/world"), 1u);
    for (const auto& request : server.requestsFor("/objects/world")) EXPECT_TRUE(request.header("Range"));
}

TEST_F(DownloadDiskSpaceTest, APatchInPlaceNeedsRoomOnlyForWhatItWrites) {
    // 3 MB installed on a 4 MiB disk: a whole new version would not fit beside it, but a patch in
    // place writes only its ranges (kept in the temporary folder, then written over the file).
    const std::string oldBytes = test::HttpsTestServer::generatedBytes(13, 3'000'000);
    std::string bytes = oldBytes;
    bytes.replace(1'500'000, 2'000, std::string(2'000, 'p'));
    writeFile(root / "data" / "world.pak", oldBytes);
    ManifestFile file = managed("data/world.pak", bytes);
    file.objectPath = "objects/world";
    file.chunkIndexPath = "indexes/world";
    {
        const fs::path copy = test::makeTempFolder("published") / "world.pak";
        writeFile(copy, bytes);
        std::string error;
        const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error, kDefaultBlockSize);
        ASSERT_TRUE(index) << error;
        server.serve("/indexes/world", TestResponse{.body = serializeChunkIndex(*index)});
    }
    server.serve("/objects/world", TestResponse{.body = bytes});
    ASSERT_LT(freeBytes(mount), 2 * bytes.size());
    auto manager = makeManager();
    planAndQueue(*manager, {}, {file});
    const ProgressSnapshot done = runUntilSettled(*manager);
    EXPECT_TRUE(done.complete()) << done.lastError;
    EXPECT_EQ(done.diskSpaceMoreNeeded, 0u);
    EXPECT_EQ(hashOf(readFile(root / "data" / "world.pak")), hashOf(bytes));
}

}  // namespace
}  // namespace quenra::patch
