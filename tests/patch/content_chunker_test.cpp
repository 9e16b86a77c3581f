/*
 * Tests content-defined chunking. chunkFile turns a file into a ChunkIndex of consecutive chunks
 * with their lengths and hashes, plus the whole file's size and XXH64, and chunkLocalCopy builds
 * the same kind of index piece by piece. The fixture writes bytes to a file in its temporary
 * folder and chunks it with kDefaultChunking. The tests check that the chunks cover the file
 * within the size limits, that edits change only nearby chunks, how empty input and a missing file
 * are handled, and how the piece-wise index differs from the whole-file one.
 */
#include "patch/content_chunker.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "support/test_environment.h"
#include "support/random_bytes.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;

using test::randomBytes;

// A set lets a test ask whether a chunk of one version appears anywhere in another, whatever its
// position or how often it repeats.
std::set<ChunkHash> hashesOf(const ChunkIndex& index) {
    std::set<ChunkHash> hashes;
    for (const ChunkEntry& chunk : index.chunks) hashes.insert(chunk.hash);
    return hashes;
}

class ContentChunkerTest : public ::testing::Test {
protected:
    // Each call overwrites the same data.bin. On failure it records a test failure and returns an
    // empty index, so the caller's own checks fail instead of dereferencing nothing.
    ChunkIndex chunk(const std::string& bytes) {
        const fs::path file = folder / "data.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        std::string error;
        auto index = chunkFile(file, kDefaultChunking, error);
        EXPECT_TRUE(index) << error;
        return index.value_or(ChunkIndex{});
    }
    fs::path folder = test::makeTempFolder("chunks");
};

TEST_F(ContentChunkerTest, ChunksCoverTheFileWithinTheLimits) {
    // Larger than one read block, so chunks straddle the buffer refills.
    const std::string bytes = randomBytes(20 * 1024 * 1024 + 12345, 1);
    const ChunkIndex index = chunk(bytes);
    EXPECT_EQ(index.fileSize, bytes.size());
    EXPECT_EQ(index.fileHash, XXH64(bytes.data(), bytes.size(), 0));
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < index.chunks.size(); ++i) {
        const ChunkEntry& entry = index.chunks[i];
        // The last chunk is exempt from the minimum because the file can end before a cut is
        // allowed.
        if (i + 1 < index.chunks.size()) {
            EXPECT_GE(entry.length, kDefaultChunking.minimum);
        }
        EXPECT_LE(entry.length, kDefaultChunking.maximum);
        // Hashing the bytes at the running offset proves the chunks are contiguous and in file
        // order, not just the right total size.
        EXPECT_EQ(entry.hash, chunkHashOf(bytes.data() + offset, entry.length)) << "chunk " << i;
        offset += entry.length;
    }
    EXPECT_EQ(offset, bytes.size());
    // Normalised chunking keeps the mean near the average size.
    const double mean = static_cast<double>(bytes.size()) / static_cast<double>(index.chunks.size());
    EXPECT_GT(mean, kDefaultChunking.average * 0.6);
    EXPECT_LT(mean, kDefaultChunking.average * 1.6);
}

TEST_F(ContentChunkerTest, EditsDisturbOnlyTheChunksAroundThem) {
    const std::string original = randomBytes(8 * 1024 * 1024, 2);
    const std::set<ChunkHash> before = hashesOf(chunk(original));
    struct Case {
        const char* name;
        std::string edited;
    };
    std::string overwritten = original;
    overwritten.replace(3'000'000, 1000, randomBytes(1000, 3));
    const Case cases[] = {
        {"insertion near the start", original.substr(0, 5000) + randomBytes(70'000, 4) + original.substr(5000)},
        {"deletion in the middle", original.substr(0, 4'000'000) + original.substr(4'100'000)},
        {"overwrite", overwritten},
        {"appended tail", original + randomBytes(300'000, 5)},
    };
    for (const Case& test : cases) {
        const ChunkIndex after = chunk(test.edited);
        std::uint64_t newBytes = 0;
        for (const ChunkEntry& entry : after.chunks) {
            // Only chunks whose hash was absent from the original count as new bytes, so an edit
            // is measured by what it forces to be fetched.
            if (!before.contains(entry.hash)) newBytes += entry.length;
        }
        // One edited region costs about its own size plus a chunk or two of resynchronisation.
        EXPECT_LT(newBytes, 600'000u) << test.name;
    }
}

TEST_F(ContentChunkerTest, ShortAndEmptyFilesAreOneChunkOrNone) {
    // Empty input gives no chunks, and input shorter than the minimum becomes one chunk of its
    // whole length.
    EXPECT_TRUE(chunk("").chunks.empty());
    const ChunkIndex small = chunk("hello");
    ASSERT_EQ(small.chunks.size(), 1u);
    EXPECT_EQ(small.chunks[0].length, 5u);
}

TEST_F(ContentChunkerTest, MissingFileIsAnError) {
    std::string error;
    EXPECT_FALSE(chunkFile(folder / "absent", kDefaultChunking, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(chunkLocalCopy(folder / "absent", kDefaultChunking, error));
}

TEST_F(ContentChunkerTest, ALocalCopyChunkedInPiecesDiffersOnlyAtThePieceBorders) {
    // Large enough for a piece per core; the borders cut where no content-defined cut falls.
    const std::string bytes = randomBytes(130 * 1024 * 1024 + 777, 6);
    const fs::path file = folder / "local.bin";
    std::ofstream(file, std::ios::binary) << bytes;
    std::string error;
    const std::optional<ChunkIndex> whole = chunkFile(file, kDefaultChunking, error);
    const std::optional<ChunkIndex> pieces = chunkLocalCopy(file, kDefaultChunking, error);
    ASSERT_TRUE(whole && pieces) << error;
    EXPECT_EQ(pieces->fileSize, bytes.size());
    std::uint64_t offset = 0;
    for (const ChunkEntry& entry : pieces->chunks) {
        // ASSERT stops the test at the first bad chunk, because every later offset would be wrong
        // too.
        ASSERT_LE(entry.length, kDefaultChunking.maximum);
        ASSERT_EQ(entry.hash, chunkHashOf(bytes.data() + offset, entry.length));
        offset += entry.length;
    }
    EXPECT_EQ(offset, bytes.size());
    const std::set<ChunkHash> found = hashesOf(*pieces);
    std::size_t missing = 0;
    for (const ChunkEntry& entry : whole->chunks) missing += found.contains(entry.hash) ? 0 : 1;
    // The bound allows four unmatched chunks for each hardware thread, plus four more.
    EXPECT_LE(missing, 4u * (std::thread::hardware_concurrency() + 1));
}

}  // namespace
}  // namespace quenra::patch
