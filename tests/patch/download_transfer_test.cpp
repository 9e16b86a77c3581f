// Transfers of the download manager against the HTTPS test server: planning, resume, retries and
// the answers of a CDN that misbehaves.
#include <gtest/gtest.h>

#include <atomic>

#include <fmt/format.h>

#include "download_test_support.h"
#include "patch/retry_policy.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

// Adds nothing to DownloadTest; these tests use its server, folders and helpers under their own
// suite name.
class DownloadTransferTest : public DownloadTest {};

// Three files go through one run: two absent from root, and one already there with other contents,
// passed in the second list. The snapshot must count all three and reach 100 percent.
TEST_F(DownloadTransferTest, PlannedFilesAreFetchedVerifiedAndInstalled) {
    // 3 * 1024 * 1024 + 17 is 3,145,745 bytes, an odd size, so the body cannot end on any
    // power-of-two boundary.
    const std::string big = test::HttpsTestServer::generatedBytes(0, 3 * 1024 * 1024 + 17);
    const ManifestFile small = managed("readme.txt", "hello patcher");
    const ManifestFile nested = managed("data/maps/world.dat", big);
    const ManifestFile changed = managed("data/old.bin", "new contents");
    publish(small, "hello patcher");
    publish(nested, big);
    publish(changed, "new contents");
    // Puts stale bytes at the destination, so the install must replace an existing file rather
    // than create one.
    writeFile(root / "data" / "old.bin", "old contents");

    auto manager = makeManager();
    planAndQueue(*manager, {small, nested}, {changed});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);

    EXPECT_TRUE(snapshot.complete());
    EXPECT_EQ(snapshot.totalFiles, 3u);
    EXPECT_EQ(snapshot.completedFiles, 3u);
    EXPECT_EQ(snapshot.bytesDone, snapshot.bytesTotal);
    EXPECT_FLOAT_EQ(snapshot.percent, 100.0f);
    EXPECT_EQ(readFile(root / "readme.txt"), "hello patcher");
    EXPECT_EQ(readFile(root / "data" / "maps" / "world.dat"), big);
    EXPECT_EQ(readFile(root / "data" / "old.bin"), "new contents");
    // After install, no temporary file with the tmp_ prefix may remain in temp, and no .bak copy
    // may remain under root.
    EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
    EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
}

TEST_F(DownloadTransferTest, AFileWithAnObjectIsFetchedFromItAndReportedByItsPath) {
    ManifestFile file = managed("data/level.pak", "object bytes");
    // With objectPath set, the fetch must go to /objects/5e/5e11. Both bodies are 12 bytes, so
    // only the hash and the request log tell the right source from the stale one.
    file.objectPath = "objects/5e/5e11";
    server.serve("/objects/5e/5e11", test::TestResponse{.body = "object bytes"});
    server.serve("/manifest/data/level.pak", test::TestResponse{.body = "stale bytes!"});

    auto manager = makeManager();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    EXPECT_TRUE(snapshot.complete()) << snapshot.lastError;
    EXPECT_EQ(readFile(root / "data" / "level.pak"), "object bytes");
    // Exactly one request reaches the object and none reaches the manifest path, so the stale body
    // is never fetched.
    EXPECT_EQ(server.requestsFor("/objects/5e/5e11").size(), 1u);
    EXPECT_TRUE(server.requestsFor("/manifest/data/level.pak").empty());

    // A failure names the file by its path in the game, not by its object.
    ManifestFile broken = managed("data/broken.pak", "expected");
    // other!!! has the same 8 bytes as expected, so this failure comes from the hash check, not
    // the size check.
    broken.objectPath = "objects/00/0000";
    server.serve("/objects/00/0000", test::TestResponse{.body = "other!!!"});
    auto second = makeManager();
    // The failure's retry log goes to standard error, which is captured here and thrown away.
    testing::internal::CaptureStderr();
    planAndQueue(*second, {broken});
    const ProgressSnapshot failed = runUntilSettled(*second);
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(failed.complete());
    EXPECT_NE(failed.lastError.find("manifest/data/broken.pak"), std::string::npos) << failed.lastError;
}

// A zero-byte file gives a bytesTotal of 0, yet the snapshot must still read 100 percent and the
// file must exist with size 0.
TEST_F(DownloadTransferTest, EmptyFileIsInstalled) {
    const ManifestFile empty = managed("data/first-run.flag", "");
    publish(empty, "");
    auto manager = makeManager();
    planAndQueue(*manager, {empty});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    EXPECT_TRUE(snapshot.complete()) << snapshot.lastError;
    EXPECT_FLOAT_EQ(snapshot.percent, 100.0f);
    ASSERT_TRUE(fs::exists(root / "data" / "first-run.flag"));
    EXPECT_EQ(fs::file_size(root / "data" / "first-run.flag"), 0u);
}

TEST_F(DownloadTransferTest, PartialFileFromEarlierRunIsResumedWithRangeRequest) {
    const std::string bytes = "0123456789";
    const ManifestFile file = managed("resume.bin", bytes);
    publish(file, bytes);
    auto manager = makeManager();
    // Four of the ten bytes are already in the manager's temporary file for this entry, as if left
    // by an earlier run.
    writeFile(tempPathOf(*manager, file), "0123");

    // Planning alone, before queueing, already counts only what is left: 10 - 4 = 6 bytes to
    // fetch, none done.
    manager->preparePlan({file}, {});
    ProgressSnapshot before = manager->snapshot();
    EXPECT_EQ(before.bytesTotal, 6u);
    EXPECT_EQ(before.bytesDone, 0u);
    EXPECT_FLOAT_EQ(before.percent, 0.0f);

    ASSERT_TRUE(manager->queueDownloadsParallel({file}));
    const ProgressSnapshot after = runUntilSettled(*manager);
    EXPECT_TRUE(after.complete());
    EXPECT_EQ(after.bytesTotal, 6u);
    // bytesDone stops at 6, not 10: the bytes kept from the earlier run never enter the totals.
    EXPECT_EQ(after.bytesDone, 6u);
    EXPECT_FLOAT_EQ(after.percent, 100.0f);
    EXPECT_EQ(readFile(root / "resume.bin"), bytes);

    const auto requests = server.requestsFor("/manifest/resume.bin");
    ASSERT_EQ(requests.size(), 1u);
    // A single request asks for the rest, starting at byte offset 4, the size of the partial file.
    EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=4-");
}

TEST_F(DownloadTransferTest, NewManagerResumesWhatThePreviousOneLeft) {
    const std::string bytes = test::HttpsTestServer::generatedBytes(0, 256 * 1024);
    const ManifestFile file = managed("slow.bin", bytes);
    // 256 KiB dripped 8192 bytes at a time with 20 ms pauses takes 32 pieces and about 620 ms,
    // long enough to stop the first manager midway.
    server.serve("/manifest/slow.bin", TestResponse{.body = bytes,
                                                    .dripBytes = 8192,
                                                    .dripPause = std::chrono::milliseconds(20)});
    fs::path partial;
    {
        // The first manager lives only in this block. The loop drives it by hand until at least 32
        // KiB have arrived or 30 seconds pass.
        auto first = makeManager();
        planAndQueue(*first, {file});
        partial = tempPathOf(*first, file);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (first->progressFor(root / "slow.bin").value_or(FileProgress{}).downloaded < 32 * 1024 &&
               std::chrono::steady_clock::now() < deadline) {
            first->processInitQueue();
            first->pumpTransfers();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }  // destroyed in the middle of the transfer: the partial file stays

    // The partial file must have survived the destruction, hold at least the 32 KiB seen, and be
    // shorter than the whole file.
    ASSERT_TRUE(fs::exists(partial));
    const std::uintmax_t kept = fs::file_size(partial);
    ASSERT_GE(kept, 32u * 1024);
    ASSERT_LT(kept, bytes.size());

    // The second run gets the body without pauses.
    server.serve("/manifest/slow.bin", TestResponse{.body = bytes});
    auto second = makeManager();
    planAndQueue(*second, {file});
    // The new plan counts only the rest: with, say, 40960 bytes kept, 262144 - 40960 = 221184.
    EXPECT_EQ(second->snapshot().bytesTotal, bytes.size() - kept);
    EXPECT_TRUE(runUntilSettled(*second).complete());
    EXPECT_EQ(readFile(root / "slow.bin"), bytes);
    const auto requests = server.requestsFor("/manifest/slow.bin");
    // The first request came from the destroyed manager; the second must resume at exactly the
    // kept size.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range").value_or(""), fmt::format("bytes={}-", kept));
}

TEST_F(DownloadTransferTest, RejectedResumeDiscardsPartialAndRestartsFromZero) {
    struct Case {
        const char* name;
        std::vector<TestResponse> answers;
        const char* expectedMessage;
    };
    const std::string bytes = "0123456789";
    // These are two ways a server can refuse a resume: answering the range request with the whole
    // body and status 200, or answering 416 and then serving the full body to a plain request.
    const std::vector<Case> cases = {
        {"ignored.bin", {TestResponse{.body = bytes, .honourRange = false}},
         "Server returned HTTP 200 (server rejected the resume request)"},
        {"unsatisfiable.bin", {TestResponse{.status = 416}, TestResponse{.body = bytes}},
         "(server rejected the resume request)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ManifestFile file = managed(c.name, bytes);
        // The answers are given to this path in the order listed.
        server.serveSequence("/" + file.remotePath.generic_string(), c.answers);
        auto manager = makeManager();
        // A two-byte partial makes the first request ask for bytes=2-.
        writeFile(tempPathOf(*manager, file), "01");

        testing::internal::CaptureStderr();
        planAndQueue(*manager, {file});
        const ProgressSnapshot snapshot = runUntilSettled(*manager);
        const std::string log = testing::internal::GetCapturedStderr();

        // Each case must end installed after one failed attempt. That attempt is logged as 1 of 5,
        // and the second request carries no Range header, so the partial was discarded.
        EXPECT_TRUE(snapshot.complete());
        EXPECT_EQ(readFile(root / file.localPath), bytes);
        EXPECT_NE(log.find(fmt::format("Transfer attempt 1/5 failed for '{}': ", file.remotePath.generic_string())),
                  std::string::npos);
        EXPECT_NE(log.find(c.expectedMessage), std::string::npos) << log;
        const auto requests = server.requestsFor("/" + file.remotePath.generic_string());
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[0].header("Range").value_or(""), "bytes=2-");
        EXPECT_FALSE(requests[1].header("Range").has_value());
    }
}

TEST_F(DownloadTransferTest, TemporaryFileAsLargeAsTheFileStartsOver) {
    const std::string bytes = "abcdef";
    const ManifestFile file = managed("whole.bin", bytes);
    publish(file, bytes);
    auto manager = makeManager();
    // A 9-byte temporary file for a 6-byte entry is longer than the file itself. So the plan
    // counts all 6 bytes and the request carries no Range header.
    writeFile(tempPathOf(*manager, file), "abcdefXYZ");

    planAndQueue(*manager, {file});
    EXPECT_EQ(manager->snapshot().bytesTotal, bytes.size());
    EXPECT_TRUE(runUntilSettled(*manager).complete());
    EXPECT_EQ(readFile(root / "whole.bin"), bytes);
    EXPECT_FALSE(server.requestsFor("/manifest/whole.bin").at(0).header("Range").has_value());
}

// A 404 is final: one request, no retry warning, and the failure is logged as an error that names
// the local path.
TEST_F(DownloadTransferTest, NotFoundFailsAtOnceWithoutRetry) {
    const ManifestFile file = managed("missing.bin", "never served");
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(server.requestCount("/manifest/missing.bin"), 1u);
    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_EQ(snapshot.failedFiles, 1u);
    // rfind with position 0 tests that lastError starts with the prefix.
    EXPECT_EQ(snapshot.lastError.rfind("Network transfer failed: ", 0), 0u) << snapshot.lastError;
    EXPECT_NE(snapshot.lastError.find("404"), std::string::npos);
    EXPECT_EQ(snapshot.lastErrorKind, FailureKind::NotFoundOnServer);
    EXPECT_EQ(log.find("Transfer attempt"), std::string::npos);
    EXPECT_NE(log.find(fmt::format("[ERROR] [thread"), 0), std::string::npos);
    EXPECT_NE(log.find(fmt::format("(local path: '{}')", (root / "missing.bin").string())), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "missing.bin"));
}

// A 503 is retried: five requests in all, a warning for each of the first four failures, and the
// fifth recorded as the file's failure.
TEST_F(DownloadTransferTest, UnavailableServerIsTriedFiveTimesWithFourWarnings) {
    const ManifestFile file = managed("busy.bin", "contents");
    server.serve("/manifest/busy.bin", TestResponse{.status = 503});
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(server.requestCount("/manifest/busy.bin"), 5u);
    EXPECT_EQ(countOf(log, "Transfer attempt "), 4u);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        EXPECT_NE(log.find(fmt::format("Transfer attempt {}/5 failed for 'manifest/busy.bin': Network transfer "
                                       "failed: ",
                                       attempt)),
                  std::string::npos)
            << log;
    }
    // The wait shown is 1 ms, the delay that retryDelay in the fixture's settings yields here.
    EXPECT_NE(log.find("; retrying in 1 ms"), std::string::npos);
    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_NE(snapshot.lastError.find("503"), std::string::npos);
    EXPECT_EQ(snapshot.lastErrorKind, FailureKind::ServerRefused);
}

// A body that fails verification is thrown away, and the retry asks for the whole file with no
// Range header. This holds even for short.bin, whose 9 bytes are a prefix of the right 10.
TEST_F(DownloadTransferTest, WrongBodiesAreDiscardedAndRetriedFromZero) {
    struct Case {
        const char* local;
        std::string served;
        std::string expectedMessage;
    };
    const std::string bytes = "0123456789";
    const std::string wrong = "9876543210";
    const std::vector<Case> cases = {
        {"short.bin", "012345678", "Downloaded size mismatch for manifest/short.bin (expected 10, got 9)"},
        {"long.bin", bytes + "extra", "Downloaded size mismatch for manifest/long.bin (expected 10, got 15)"},
        {"wrong.bin", wrong,
         fmt::format("Downloaded hash mismatch for manifest/wrong.bin (expected {:016x}, got {:016x})", hashOf(bytes),
                     hashOf(wrong))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        const ManifestFile file = managed(c.local, bytes);
        server.serveSequence("/manifest/" + std::string(c.local),
                             {TestResponse{.body = c.served}, TestResponse{.body = bytes}});
        auto manager = makeManager();
        testing::internal::CaptureStderr();
        planAndQueue(*manager, {file});
        const ProgressSnapshot snapshot = runUntilSettled(*manager);
        const std::string log = testing::internal::GetCapturedStderr();

        EXPECT_TRUE(snapshot.complete());
        EXPECT_NE(log.find(fmt::format("Transfer attempt 1/5 failed for 'manifest/{}': {}", c.local, c.expectedMessage)),
                  std::string::npos)
            << log;
        EXPECT_EQ(readFile(root / c.local), bytes);
        const auto requests = server.requestsFor("/manifest/" + std::string(c.local));
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_FALSE(requests[1].header("Range").has_value());
    }
}

TEST_F(DownloadTransferTest, LyingServerNeverGetsItsFileInstalled) {
    struct Case {
        const char* local;
        TestResponse answer;
        const char* expectedMessage;
        FailureKind kind;  // what the player is told
    };
    const std::string bytes = "expected contents";
    // expected contents is 17 bytes. endless sends 64ull << 20 = 67,108,864 bytes, caught as a
    // size mismatch. cut stops after 5 bytes and ignores ranges, so no attempt gets further. The
    // reset and the redirect to port 1 count as unreachable network.
    const std::vector<Case> cases = {
        {"endless.bin", TestResponse{.generatedSize = 64ull << 20}, "Downloaded size mismatch for manifest/endless.bin",
         FailureKind::VerificationFailed},
        {"reset.bin", TestResponse{.dropConnection = true}, "Network transfer failed: ", FailureKind::NetworkUnreachable},
        {"cut.bin", TestResponse{.body = bytes, .cutAfter = 5, .honourRange = false}, "Network transfer failed: ",
         FailureKind::NetworkUnreachable},
        {"redirect.bin", TestResponse{.status = 302, .headers = {{"Location", "http://127.0.0.1:1/x"}}},
         "Network transfer failed: ", FailureKind::NetworkUnreachable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.local);
        const ManifestFile file = managed(c.local, bytes);
        writeFile(root / c.local, "old version");
        server.serve("/manifest/" + std::string(c.local), c.answer);
        auto manager = makeManager();
        testing::internal::CaptureStderr();
        // The entry goes in the second list because root already holds an old version of it.
        planAndQueue(*manager, {}, {file});
        const ProgressSnapshot snapshot = runUntilSettled(*manager);
        testing::internal::GetCapturedStderr();

        EXPECT_TRUE(snapshot.hasFailures);
        EXPECT_EQ(snapshot.lastError.rfind(c.expectedMessage, 0), 0u) << snapshot.lastError;
        EXPECT_EQ(snapshot.lastErrorKind, c.kind) << snapshot.lastError;
        // A failed update must leave the old file in place, no .bak copy behind, and no temporary
        // file holding as many bytes as the real one.
        EXPECT_EQ(readFile(root / c.local), "old version");
        EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
        const fs::path partial = tempPathOf(*manager, file);
        EXPECT_TRUE(!fs::exists(partial) || fs::file_size(partial) < bytes.size());
    }
}

// A transfer cut off by the network keeps its bytes: unlike a body that failed verification, the
// second attempt asks for bytes=6- after the 6 delivered.
TEST_F(DownloadTransferTest, BodyCutOffMidwayIsResumedByTheNextAttempt) {
    const std::string bytes = "0123456789abcdef";
    const ManifestFile file = managed("cut.bin", bytes);
    server.serveSequence("/manifest/cut.bin", {TestResponse{.body = bytes, .cutAfter = 6}, TestResponse{.body = bytes}});
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(snapshot.complete());
    EXPECT_EQ(readFile(root / "cut.bin"), bytes);
    const auto requests = server.requestsFor("/manifest/cut.bin");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].header("Range").value_or(""), "bytes=6-");
}

TEST_F(DownloadTransferTest, RetryWaitsInPendingUntilItsTimeComes) {
    const ManifestFile file = managed("later.bin", "contents");
    server.serve("/manifest/later.bin", TestResponse{.status = 503});
    DownloadSettings custom = settings();
    // Every retry waits 60 seconds, far longer than this test runs, so the failed job must sit in
    // the queue.
    custom.retryDelay = [](int) -> std::uint64_t { return 60'000; };
    auto manager = makeManager(custom);
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    // The first call starts the only job, so it returns true.
    EXPECT_TRUE(manager->processInitQueue());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Pumps until the 503 has been received and the job is back in the queue; the test fails after
    // 30 seconds.
    while (server.requestCount("/manifest/later.bin") == 0 || manager->snapshot().queuedJobs == 0) {
        manager->pumpTransfers();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("retrying in 60000 ms"), std::string::npos);
    // Before its 60 seconds are up, the waiting job is not started again. Both calls return false,
    // the job stays queued and no failure is recorded.
    EXPECT_FALSE(manager->processInitQueue());
    EXPECT_FALSE(manager->processInitQueue());
    EXPECT_EQ(manager->snapshot().queuedJobs, 1u);
    EXPECT_FALSE(manager->snapshot().hasFailures);
}

TEST_F(DownloadTransferTest, OneJobWithTwoFreeSlotsStartsOneTransfer) {
    const ManifestFile file = managed("one.bin", "contents");
    // The 50 ms delay keeps the transfer running while the queue is checked.
    server.serve("/manifest/one.bin", TestResponse{.body = "contents", .delay = std::chrono::milliseconds(50)});
    auto manager = makeManager();
    planAndQueue(*manager, {file});
    // The first call takes the only job; the second finds nothing to start despite a free slot.
    EXPECT_TRUE(manager->processInitQueue());
    EXPECT_EQ(manager->snapshot().queuedJobs, 0u);
    EXPECT_FALSE(manager->processInitQueue());
    EXPECT_TRUE(runUntilSettled(*manager).complete());
}

TEST_F(DownloadTransferTest, SystemProxyIsAskedOnceAndUsedOnTheLastAttempt) {
    const ManifestFile first = managed("p1.bin", "one");
    const ManifestFile second = managed("p2.bin", "two");
    server.serve("/manifest/p1.bin", TestResponse{.status = 503});
    server.serve("/manifest/p2.bin", TestResponse{.status = 503});
    // Counts proxy lookups across both files.
    std::atomic<int> lookups{0};
    DownloadSettings custom = settings();
    // Nothing listens on port 1 of the loopback: a transfer through this proxy cannot connect.
    custom.proxyLookup = [&lookups](const std::string&) {
        ++lookups;
        return std::optional<std::string>("http://127.0.0.1:1");
    };
    auto manager = makeManager(custom);
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {first, second});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();

    // One lookup serves both files, and its result is logged once.
    EXPECT_EQ(lookups.load(), 1);
    EXPECT_EQ(countOf(log, "System proxy detected for download fallback"), 1u);
    // The fifth attempt of each file went to the proxy, not to the server.
    EXPECT_EQ(server.requestCount("/manifest/p1.bin"), 4u);
    EXPECT_EQ(server.requestCount("/manifest/p2.bin"), 4u);
    // Both files fail: each gets four 503s and one attempt through the unreachable proxy.
    EXPECT_EQ(snapshot.failedFiles, 2u);
}

TEST_F(DownloadTransferTest, NoSystemProxyMeansIpv4OnlyOnTheLastAttempt) {
    const ManifestFile file = managed("direct.bin", "contents");
    server.serve("/manifest/direct.bin", TestResponse{.status = 503});
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();
    // With the fixture's settings no proxy is found. The only debug line says so, and all five
    // attempts reach the server.
    EXPECT_EQ(countOf(log, "[DEBUG] [thread"), 1u);
    EXPECT_NE(log.find("No system proxy detected for download fallback"), std::string::npos);
    EXPECT_EQ(server.requestCount("/manifest/direct.bin"), 5u);
}

TEST_F(DownloadTransferTest, StartFailuresAreRetriedThenRecorded) {
    const ManifestFile file = managed("nowhere.bin", "contents");
    publish(file, "contents");
    DownloadSettings custom = settings();
    // Temporary files are to be made in a folder that does not exist, so every attempt fails
    // before any request is sent.
    custom.tempRoot = temp / "does-not-exist";
    auto manager = makeManager(custom);
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();
    // There are four warnings, for attempts 1 to 4. The fifth failure becomes lastError, and no
    // request reaches the server.
    EXPECT_EQ(countOf(log, "failed for 'manifest/nowhere.bin': Unable to open temporary file for manifest/nowhere.bin"),
              4u);
    EXPECT_EQ(snapshot.lastError, "Unable to open temporary file for manifest/nowhere.bin");
    EXPECT_EQ(server.requestCount("/manifest/nowhere.bin"), 0u);
}

TEST_F(DownloadTransferTest, UnsafeLocalPathIsRejectedWithoutDownloading) {
    // The fields in order are local path, remote path, size 3 and hash of abc; the local path
    // climbs out of root.
    const ManifestFile file{"../outside.bin", "manifest/../outside.bin", 3, hashOf("abc")};
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    manager->preparePlan({file}, {});
    // queueDownloadsParallel refuses the call. Nothing is queued, the error is recorded and
    // nothing appears beside root.
    EXPECT_FALSE(manager->queueDownloadsParallel({file}));
    testing::internal::GetCapturedStderr();
    const ProgressSnapshot snapshot = manager->snapshot();
    EXPECT_EQ(snapshot.lastError, "Unsafe manifest path rejected: ../outside.bin");
    EXPECT_TRUE(snapshot.hasFailures);
    EXPECT_EQ(snapshot.queuedJobs, 0u);
    EXPECT_FALSE(fs::exists(root.parent_path() / "outside.bin"));
}

TEST_F(DownloadTransferTest, PumpWithoutInitializeRecordsEngineFailure) {
    // Built directly rather than through makeManager, this manager has not been initialized, so
    // pumping only records an error.
    DownloadManager manager(settings());
    testing::internal::CaptureStderr();
    manager.pumpTransfers();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(manager.snapshot().lastError, "Download engine is not initialized");
}

TEST_F(DownloadTransferTest, CdnUrlsHaveNoQueryAndRefusedPathsGiveNothing) {
    auto manager = makeManager();
    // The URL is the server's base plus the path, with the space percent-encoded. A backslash or
    // an empty path yields an empty string instead of a URL.
    EXPECT_EQ(manager->cdnUrlFor("slides/one two.png"), server.baseUrl() + "/slides/one%20two.png");
    EXPECT_EQ(manager->cdnUrlFor("slides\\one.png"), "");
    EXPECT_EQ(manager->cdnUrlFor(""), "");
}

}  // namespace
}  // namespace quenra::patch

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

// Adds nothing to DownloadTest; it gives the speed test its own suite name.
class DownloadSpeedTest : public DownloadTest {};

// A body dripped over about two seconds: the snapshot tells a speed once a second of history
// exists, never one above what the server could have sent, and none once the file is installed.
TEST_F(DownloadSpeedTest, SnapshotTellsTheSpeedWhileBytesArriveAndNoneOnceComplete) {
    const std::string body = test::HttpsTestServer::generatedBytes(0, 2 * 1024 * 1024);
    const ManifestFile file = managed("speed.bin", body);
    server.serve("/" + file.remotePath.generic_string(),
                 TestResponse{.body = body, .dripBytes = 32 * 1024, .dripPause = std::chrono::milliseconds(30)});

    auto manager = makeManager();
    planAndQueue(*manager, {file});
    const auto started = std::chrono::steady_clock::now();
    double fastestSeen = 0.0;
    ProgressSnapshot snapshot;
    for (;;) {
        manager->processInitQueue();
        manager->pumpTransfers();
        snapshot = manager->snapshot();
        // The snapshot that ends the loop is not folded into fastestSeen, so the final check sees
        // the speed after completion on its own.
        if (snapshot.complete() || snapshot.hasFailures) break;
        fastestSeen = std::max(fastestSeen, snapshot.bytesPerSecond);
        ASSERT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
        // Waits up to 5 ms for the manager to have something to do, instead of spinning.
        manager->waitForActivity(std::chrono::milliseconds(5));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    ASSERT_TRUE(snapshot.complete()) << snapshot.lastError;
    EXPECT_GT(fastestSeen, 0.0) << "no speed was shown during " << elapsed << " s";
    // An average over a second or more cannot pass the whole body per second: its 64 pieces need
    // 63 pauses, nearly two seconds.
    EXPECT_LT(fastestSeen, static_cast<double>(body.size()));
    // Once the file is installed, the speed reads exactly zero.
    EXPECT_EQ(snapshot.bytesPerSecond, 0.0);
}

}  // namespace
}  // namespace quenra::patch
