// Delta updates against the HTTPS test server: a changed local file rebuilt from its own chunks
// plus range requests, and every way that falls back to the whole download.
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>

#include <fmt/format.h>

#include "download_test_support.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "platform/crypto.h"
#include "remote/log_capture.h"
#include "support/file_holder.h"
#include "support/random_bytes.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

constexpr std::size_t kFileSize = 4 * 1024 * 1024;
constexpr std::uint64_t kAverageChunk = kDefaultChunking.average;
constexpr const char* kObject = "/objects/ab/new";
constexpr const char* kIndex = "/indexes/ab/new";

using test::randomBytes;

// The first and last byte of a "bytes=a-b" header; nothing for any other form.
std::optional<std::pair<std::uint64_t, std::uint64_t>> rangeOf(const test::RecordedRequest& request) {
    const std::optional<std::string> header = request.header("Range");
    std::uint64_t first = 0;
    std::uint64_t last = 0;
    if (!header || std::sscanf(header->c_str(), "bytes=%lu-%lu", &first, &last) != 2) return std::nullopt;
    return std::make_pair(first, last);
}

struct DeltaRun {
    ProgressSnapshot snapshot;
    std::uint64_t rangeBytes = 0;  // bytes the object's range requests asked for
    std::size_t ranges = 0;
    std::size_t wholeRequests = 0;  // requests of the object without a range
    std::vector<std::string> info;
    std::vector<std::string> warnings;
};

class DeltaDownloadTest : public DownloadTest {
protected:
    // Publishes `bytes` as a new version with its object and its index (or the given index bytes;
    // empty: no index on the server). `blockSize` 0 makes the index an older publisher's, without
    // block hashes.
    ManifestFile publishVersion(const std::string& bytes, std::optional<std::string> indexBytes = std::nullopt,
                                std::uint32_t blockSize = kDefaultBlockSize) {
        ManifestFile file = managed("data/archive.pak", bytes);
        file.objectPath = std::string(kObject).substr(1);
        file.chunkIndexPath = std::string(kIndex).substr(1);
        server.serve(kObject, TestResponse{.body = bytes});
        if (!indexBytes) {
            const fs::path copy = test::makeTempFolder("published") / "archive.pak";
            writeFile(copy, bytes);
            std::string error;
            const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error, blockSize);
            EXPECT_TRUE(index) << error;
            indexBytes = serializeChunkIndex(*index);
        }
        server.serve(kIndex, indexBytes->empty() ? TestResponse{.status = 404} : TestResponse{.body = *indexBytes});
        return file;
    }

    DeltaRun update(const ManifestFile& file, const std::string& localBytes) {
        writeFile(root / file.localPath, localBytes);
        server.clearRequests();
        test::LogCapture log;
        auto manager = makeManager();
        planAndQueue(*manager, {}, {file});
        DeltaRun run;
        run.snapshot = runUntilSettled(*manager);
        run.info = log.finish("INFO");
        for (const auto& request : server.requestsFor(kObject)) {
            if (const auto range = rangeOf(request)) {
                run.rangeBytes += range->second - range->first + 1;
                ++run.ranges;
            } else {
                ++run.wholeRequests;
            }
        }
        return run;
    }

    void expectInstalled(const ManifestFile& file, const std::string& bytes, const ProgressSnapshot& snapshot) {
        EXPECT_TRUE(snapshot.complete()) << snapshot.lastError;
        EXPECT_EQ(hashOf(readFile(root / file.localPath)), hashOf(bytes));
        EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
        EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
        EXPECT_TRUE(namesMatching(root, "", ".patching").empty());
    }

    // The file system's number of the file behind `path`: the same number after an update means
    // that the file was patched where it lies, a new one that a new file took its name.
    static ino_t inodeOf(const fs::path& path) {
        struct stat status {};
        return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
    }

    static bool mentions(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    const std::string original = randomBytes(kFileSize, 7);
};

TEST_F(DeltaDownloadTest, EditedFilesFetchOnlyTheChangedPieces) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> edit;  // old version -> new version
        bool localIsNew;         // the case damages the local file instead of editing the new one
        std::uint64_t changed;   // bytes that are new or were lost
        std::uint64_t regions;   // edited places
        bool inPlace;            // nothing moved: the local file is patched where it lies
    };
    const Case cases[] = {
        {"insertion near the start",
         [](const std::string& old) { return old.substr(0, 10'000) + randomBytes(5'000, 11) + old.substr(10'000); },
         false, 5'000, 1, false},
        {"scattered overwrites",
         [](const std::string& old) {
             std::string edited = old;
             for (int i = 0; i < 5; ++i) edited.replace(300'000 + i * 700'000, 1'000, randomBytes(1'000, 20 + i));
             return edited;
         },
         false, 5'000, 5, true},
        {"deletion", [](const std::string& old) { return old.substr(0, 2'000'000) + old.substr(2'100'000); }, false,
         0, 1, false},
        {"appended tail", [](const std::string& old) { return old + randomBytes(300'000, 12); }, false, 300'000, 1, false},
        {"truncated local file", [](const std::string& old) { return old; }, true, kFileSize - 2'500'000, 1, false},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const std::string wanted = scenario.edit(original);
        const std::string local = scenario.localIsNew ? original.substr(0, 2'500'000) : original;
        const ManifestFile file = publishVersion(wanted);
        writeFile(root / file.localPath, local);
        const ino_t before = inodeOf(root / file.localPath);
        const DeltaRun run = update(file, local);
        expectInstalled(file, wanted, run.snapshot);
        EXPECT_EQ(inodeOf(root / file.localPath) == before, scenario.inPlace);
        EXPECT_EQ(mentions(run.info, "patched in place"), scenario.inPlace);
        EXPECT_EQ(run.wholeRequests, 0u);
        EXPECT_GE(run.ranges, 1u);
        EXPECT_LE(run.ranges, scenario.regions);
        // The changed bytes plus little more than a block on each side of each edit, well within a
        // tenth more than the changed bytes plus one average chunk per edit.
        EXPECT_GE(run.rangeBytes, scenario.changed);
        EXPECT_LE(run.rangeBytes, scenario.changed + scenario.regions * 2 * kDefaultBlockSize);
        EXPECT_LE(run.rangeBytes, scenario.changed * 11 / 10 + scenario.regions * kAverageChunk);
        // Progress counted exactly the fetched bytes, against what the file would have cost whole.
        EXPECT_EQ(run.snapshot.bytesDone, run.rangeBytes);
        EXPECT_EQ(run.snapshot.bytesTotal, run.rangeBytes);
        EXPECT_EQ(run.snapshot.bytesWholeFiles, wanted.size());
        EXPECT_TRUE(mentions(run.info, fmt::format("{} of {} bytes to fetch", run.rangeBytes, wanted.size())));
    }
}

TEST_F(DeltaDownloadTest, LongLocalStretchesAreCopiedInSlicesBetweenRanges) {
    // More local bytes before the first edit and after it than the worker copies in one pass, so
    // the copy resumes mid-step, before the first range and after it.
    const std::string old = randomBytes(140 * 1024 * 1024, 50);
    std::string wanted = old;
    wanted.replace(70 * 1024 * 1024, 1'000, randomBytes(1'000, 51));
    wanted.replace(wanted.size() - 3 * 1024 * 1024, 1'000, randomBytes(1'000, 52));
    const ManifestFile file = publishVersion(wanted);
    const DeltaRun run = update(file, old);
    expectInstalled(file, wanted, run.snapshot);
    EXPECT_EQ(run.wholeRequests, 0u);
    EXPECT_EQ(run.ranges, 2u);
    EXPECT_LE(run.rangeBytes, 2'000 + 2 * 2 * kDefaultBlockSize);
}

TEST_F(DeltaDownloadTest, AnIndexWithoutBlockHashesFetchesTheMissingChunksWhole) {
    // What an older publisher wrote: still a delta, at the price of the whole chunks around an edit.
    std::string wanted = original;
    wanted.replace(1'000'000, 1'000, randomBytes(1'000, 40));
    const ManifestFile file = publishVersion(wanted, std::nullopt, 0);
    const DeltaRun run = update(file, original);
    expectInstalled(file, wanted, run.snapshot);
    EXPECT_EQ(run.ranges, 1u);
    EXPECT_GE(run.rangeBytes, kDefaultChunking.minimum);
    EXPECT_LE(run.rangeBytes, 3 * kDefaultChunking.maximum);
}

TEST_F(DeltaDownloadTest, AFileThatOthersShareOrHoldOpenIsWrittenAsANewFile) {
    // Patching it where it lies would change it under its other name, or under a program reading it.
    std::string wanted = original;
    wanted.replace(1'000'000, 1'000, randomBytes(1'000, 40));
    const ManifestFile file = publishVersion(wanted);
    const fs::path local = root / file.localPath;
    const fs::path otherName = temp.parent_path() / "other-name.pak";
    {
        SCOPED_TRACE("a second name for the same file");
        writeFile(local, original);
        fs::create_hard_link(local, otherName);
        const DeltaRun run = update(file, original);
        expectInstalled(file, wanted, run.snapshot);
        EXPECT_FALSE(mentions(run.info, "patched in place"));
        EXPECT_EQ(readFile(otherName), original);
        EXPECT_EQ(run.ranges, 1u);
        fs::remove(otherName);
    }
    {
        SCOPED_TRACE("a program holding the file open");
        writeFile(local, original);
        test::FileHolder holder(local, "gameclient");
        ASSERT_TRUE(holder.ready());
        const ino_t held = inodeOf(local);
        const DeltaRun run = update(file, original);
        expectInstalled(file, wanted, run.snapshot);
        EXPECT_TRUE(mentions(run.info, "open in another program"));
        EXPECT_NE(inodeOf(local), held);
        EXPECT_EQ(run.ranges, 1u);
        // What the program reads is still the version it opened.
        const fs::path seen = fs::path("/proc") / std::to_string(holder.pid()) / "fd";
        bool sawOriginal = false;
        for (const auto& entry : fs::directory_iterator(seen)) {
            if (inodeOf(entry.path()) == held) sawOriginal = readFile(entry.path()) == original;
        }
        EXPECT_TRUE(sawOriginal);
    }
}

TEST_F(DeltaDownloadTest, ASignedReleasesSha256CoversThePatchedFileBeforeItIsTouched) {
    std::string wanted = original;
    wanted.replace(2'000'000, 1'000, randomBytes(1'000, 43));
    const auto sha256Of = [](const std::string& bytes) {
        platform::Sha256Stream stream;
        stream.update(bytes.data(), bytes.size());
        const std::optional<platform::Sha256Digest> digest = stream.finish();
        std::string text;
        for (const unsigned char byte : *digest) text += fmt::format("{:02x}", byte);
        return text;
    };
    ManifestFile file = publishVersion(wanted);
    file.sha256 = sha256Of(wanted);
    const DeltaRun run = update(file, original);
    expectInstalled(file, wanted, run.snapshot);
    EXPECT_TRUE(mentions(run.info, "patched in place"));

    // Other bytes than the release signed, with the right XXH64: refused, the local file as it was.
    file.sha256 = sha256Of(original);
    const DeltaRun refused = update(file, original);
    EXPECT_EQ(refused.snapshot.failedFiles, 1u);
    EXPECT_NE(refused.snapshot.lastError.find("release refused"), std::string::npos) << refused.snapshot.lastError;
    EXPECT_EQ(readFile(root / file.localPath), original);
    EXPECT_TRUE(namesMatching(root, "", ".patching").empty());
}

TEST_F(DeltaDownloadTest, APatchCutShortWhileTheFileWasSetAsideIsFinishedFromThere) {
    // A run killed mid-patch leaves the file set aside with some ranges new and some old, and no
    // file under its name: the next run patches what is set aside and fetches only what is left.
    std::string wanted = original;
    wanted.replace(500'000, 1'000, randomBytes(1'000, 41));
    wanted.replace(3'000'000, 1'000, randomBytes(1'000, 42));
    const ManifestFile file = publishVersion(wanted);
    std::string halfPatched = original;
    halfPatched.replace(500'000, 1'000, wanted.substr(500'000, 1'000));
    const fs::path staging = root / (file.localPath.string() + ".patching");
    writeFile(staging, halfPatched);
    const ino_t setAside = inodeOf(staging);
    server.clearRequests();
    auto manager = makeManager();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    expectInstalled(file, wanted, snapshot);
    EXPECT_EQ(inodeOf(root / file.localPath), setAside);
    std::uint64_t fetched = 0;
    for (const auto& request : server.requestsFor(kObject)) {
        const auto range = rangeOf(request);
        ASSERT_TRUE(range) << "never the whole object";
        EXPECT_GT(range->second, 2'000'000u) << "only the edit still missing";
        fetched += range->second - range->first + 1;
    }
    EXPECT_LE(fetched, 1'000 + 2 * kDefaultBlockSize);
}

TEST_F(DeltaDownloadTest, TroubleWithTheIndexOrTheServerFallsBackToTheWholeFile) {
    std::string edited = original;
    edited.replace(1'000'000, 1'000, randomBytes(1'000, 30));
    struct Case {
        const char* name;
        std::function<ManifestFile()> publish;
        std::string local;
        const char* level;
        const char* reason;
    };
    const Case cases[] = {
        {"all-new content", [&] { return publishVersion(edited); }, randomBytes(kFileSize, 31), "INFO",
         "would fetch"},
        {"missing index", [&] { return publishVersion(edited, std::string()); }, original, "INFO", "unavailable"},
        {"corrupted index",
         [&] {
             ManifestFile file = publishVersion(edited);
             std::string error;
             const fs::path copy = test::makeTempFolder("published") / "archive.pak";
             writeFile(copy, edited);
             std::string bytes = serializeChunkIndex(*chunkFile(copy, kDefaultChunking, error, kDefaultBlockSize));
             bytes[kChunkIndexBlockHeaderSize + 3] ^= 0x40;
             server.serve(kIndex, TestResponse{.body = bytes});
             return file;
         },
         original, "WARN", "checksum"},
        {"index of another version",
         [&] {
             ManifestFile file = publishVersion(edited);
             const fs::path copy = test::makeTempFolder("published") / "archive.pak";
             writeFile(copy, original);
             std::string error;
             server.serve(kIndex, TestResponse{.body = serializeChunkIndex(*chunkFile(copy, kDefaultChunking, error))});
             return file;
         },
         original, "WARN", "another version"},
        {"rebuilt file that does not verify",
         [&] {
             // Ranges come from a stale copy of the object; the whole object is right.
             ManifestFile file = publishVersion(edited);
             std::string stale = edited;
             stale.replace(1'000'000, 1'000, std::string(1'000, 'x'));
             server.handle(kObject, [stale, whole = edited](const test::RecordedRequest& request) {
                 return TestResponse{.body = request.header("Range") ? stale : whole};
             });
             return file;
         },
         original, "WARN", "rebuilt file does not match"},
        {"server that ignores ranges",
         [&] {
             ManifestFile file = publishVersion(edited);
             server.serve(kObject, TestResponse{.body = edited, .honourRange = false});
             return file;
         },
         original, "WARN", "ignored a range request"},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const ManifestFile file = scenario.publish();
        writeFile(root / file.localPath, scenario.local);
        server.clearRequests();
        test::LogCapture log;
        auto manager = makeManager();
        planAndQueue(*manager, {}, {file});
        const ProgressSnapshot snapshot = runUntilSettled(*manager);
        const std::vector<std::string> lines = log.finish(scenario.level);
        expectInstalled(file, edited, snapshot);
        std::size_t whole = 0;
        for (const auto& request : server.requestsFor(kObject)) whole += rangeOf(request) ? 0 : 1;
        EXPECT_EQ(whole, 1u) << "one whole download of the object";
        EXPECT_TRUE(mentions(lines, scenario.reason)) << fmt::format("{}", fmt::join(lines, "\n"));
        EXPECT_EQ(snapshot.bytesDone, edited.size());
    }
}

TEST_F(DeltaDownloadTest, AServerThatFailsOnlyRangeRequestsGetsTheWholeFileAtOnce) {
    // The same server serves the whole object truly: the file is downloaded whole after at most
    // one more try of the delta (for a transient status), with its chunk index fetched once.
    std::string edited = original;
    edited.replace(1'000'000, 1'000, randomBytes(1'000, 30));
    struct Case {
        const char* name;
        test::RangeLie lie;
        std::size_t deltaTries;  // attempts of the delta update, one range each
        const char* reason;      // in the fallback's log line
    };
    const Case cases[] = {
        {"416 for a range inside the file", test::RangeLie::status416, 1, "416"},
        {"503, a transient status", test::RangeLie::status503, 2, "503"},
        {"206 with fewer bytes than asked", test::RangeLie::shortBody, 1, "bytes early"},
        {"206 with more bytes than asked", test::RangeLie::longBody, 1, "sent more than the"},
        {"206 with the Content-Range of other bytes", test::RangeLie::wrongContentRange, 1, "with Content-Range"},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const ManifestFile file = publishVersion(edited);
        server.serve(kObject, TestResponse{.body = edited, .rangeLie = scenario.lie});
        writeFile(root / file.localPath, original);
        server.clearRequests();
        test::LogCapture log;
        auto manager = makeManager();
        planAndQueue(*manager, {}, {file});
        const ProgressSnapshot snapshot = runUntilSettled(*manager);
        const std::vector<std::string> warnings = log.finish("WARN");
        expectInstalled(file, edited, snapshot);
        EXPECT_EQ(snapshot.failedFiles, 0u);
        std::size_t whole = 0;
        std::size_t ranged = 0;
        for (const auto& request : server.requestsFor(kObject)) (rangeOf(request) ? ranged : whole) += 1;
        EXPECT_EQ(whole, 1u) << "one whole download of the object";
        EXPECT_EQ(ranged, scenario.deltaTries);
        EXPECT_EQ(server.requestCount(kIndex), 1u) << "the chunk index is fetched once";
        const auto fallBack = std::find_if(warnings.begin(), warnings.end(), [](const std::string& line) {
            return line.find("falls back to a whole download") != std::string::npos;
        });
        ASSERT_NE(fallBack, warnings.end()) << fmt::format("{}", fmt::join(warnings, "\n"));
        EXPECT_NE(fallBack->find(scenario.reason), std::string::npos) << *fallBack;
    }
}

TEST_F(DeltaDownloadTest, AMissingLocalFileIsDownloadedWholeWithoutAskingForTheIndex) {
    const ManifestFile file = publishVersion(original);
    server.clearRequests();
    auto manager = makeManager();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    expectInstalled(file, original, snapshot);
    EXPECT_TRUE(server.requestsFor(kIndex).empty());
}

TEST_F(DeltaDownloadTest, ALocalFileHoldingEveryChunkNeedsNoRequestAtAll) {
    // The new version is the old one cut at a chunk boundary: the cuts depend on the content only,
    // so every chunk of it is found in the old file.
    const fs::path copy = test::makeTempFolder("published") / "archive.pak";
    writeFile(copy, original);
    std::string error;
    const std::optional<ChunkIndex> index = chunkFile(copy, kDefaultChunking, error);
    ASSERT_TRUE(index && index->chunks.size() > 4) << error;
    std::uint64_t boundary = 0;
    for (std::size_t i = 0; i + 3 < index->chunks.size(); ++i) boundary += index->chunks[i].length;
    const std::string wanted = original.substr(0, boundary);
    const ManifestFile file = publishVersion(wanted);
    const DeltaRun run = update(file, original);
    expectInstalled(file, wanted, run.snapshot);
    EXPECT_EQ(run.ranges + run.wholeRequests, 0u);
    EXPECT_EQ(run.snapshot.bytesDone, 0u);
}

}  // namespace
}  // namespace quenra::patch
