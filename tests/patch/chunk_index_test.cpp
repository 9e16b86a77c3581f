/*
 * A chunk index describes a file as a list of chunks, each with a length and a hash. It also holds
 * the file's size, whole-file hash and chunking parameters, and optionally per-block hashes of a
 * given block size. serializeChunkIndex writes a header, the entries and a trailer holding an
 * XXH64 of everything before it. parseChunkIndex reads these bytes back and refuses bad input with
 * an error text that the tests match by fragment. chunkIndexSizeLimit bounds how large an index
 * for a file of a given size may be.
 */
#include "patch/chunk_index.h"

#include <gtest/gtest.h>
#include <xxhash.h>

#include <cstring>
#include <functional>
#include <string>

namespace quenra::patch {
namespace {

// Two chunks of 16 KiB and 100 bytes add up to fileSize. The 100-byte chunk is accepted as the
// last one, although the same length is refused for an inner chunk.
ChunkIndex sampleIndex() {
    ChunkIndex index;
    index.parameters = kDefaultChunking;
    index.fileSize = 16 * 1024 + 100;
    index.fileHash = 0x1234;
    index.chunks.push_back({16 * 1024, chunkHashOf("a", 1)});
    index.chunks.push_back({100, chunkHashOf("b", 1)});
    return index;
}

// Writes the low count bytes of value at offset at, least significant byte first.
void putLittle(std::string& bytes, std::size_t at, std::uint64_t value, int count) {
    for (int i = 0; i < count; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
}

// Recomputes the trailing checksum, so a test reaches the check it means to exercise.
std::string resealed(std::string bytes) {
    const std::size_t trailer = bytes.size() - kChunkIndexTrailerSize;
    // The checksum is XXH64 with seed 0 over every byte before the trailer, stored in the
    // trailer's first 8 bytes.
    putLittle(bytes, trailer, XXH64(bytes.data(), trailer, 0), 8);
    return bytes;
}

TEST(ChunkIndexTest, RoundTripKeepsEveryField) {
    const ChunkIndex index = sampleIndex();
    const std::string bytes = serializeChunkIndex(index);
    // Without block hashes, the size is the plain header, one entry per chunk and the trailer:
    // here 2 entries.
    EXPECT_EQ(bytes.size(), kChunkIndexHeaderSize + 2 * kChunkIndexEntrySize + kChunkIndexTrailerSize);
    std::string error;
    const auto parsed = parseChunkIndex(bytes, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->parameters, index.parameters);
    EXPECT_EQ(parsed->fileSize, index.fileSize);
    EXPECT_EQ(parsed->fileHash, index.fileHash);
    ASSERT_EQ(parsed->chunks.size(), 2u);
    EXPECT_EQ(parsed->chunks[1].length, 100u);
    EXPECT_EQ(parsed->chunks[0].hash, index.chunks[0].hash);
}

TEST(ChunkIndexTest, EmptyFileHasNoChunks) {
    ChunkIndex index;
    index.parameters = kDefaultChunking;
    std::string error;
    const auto parsed = parseChunkIndex(serializeChunkIndex(index), error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_TRUE(parsed->chunks.empty());
}

// The edits rely on these offsets: magic at 0 and format version at 4 (2 bytes). The chunk-size
// fields sit at 8 and 12 (4 bytes each), file size at 20 and entry count at 36 (8 bytes each).
// Each entry begins with its 4-byte length.
TEST(ChunkIndexTest, RefusesBrokenOrHostileIndexes) {
    const std::string good = serializeChunkIndex(sampleIndex());
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        const char* expected;
    };
    const std::size_t countAt = 36;
    const Case cases[] = {
        {"empty", [] { return std::string(); }, "truncated"},
        {"header only", [&] { return good.substr(0, kChunkIndexHeaderSize); }, "truncated"},
        {"cut in an entry", [&] { return good.substr(0, good.size() - 5); }, "claims"},
        {"wrong magic", [&] { std::string b = good; b[0] = 'X'; return resealed(b); }, "signature"},
        {"future format", [&] { std::string b = good; putLittle(b, 4, 3, 2); return resealed(b); }, "format"},
        {"flipped byte", [&] { std::string b = good; b[kChunkIndexHeaderSize + 7] ^= 1; return b; }, "checksum"},
        {"count in the billions",
         [&] { std::string b = good; putLittle(b, countAt, 4'000'000'000ULL, 8); return resealed(b); }, "claims"},
        {"count that wraps when multiplied",
         [&] { std::string b = good; putLittle(b, countAt, (1ULL << 62) + 2, 8); return resealed(b); }, "claims"},
        {"average not a power of two",
         [&] { std::string b = good; putLittle(b, 12, 60000, 4); return resealed(b); }, "chunk sizes"},
        {"minimum above maximum",
         [&] { std::string b = good; putLittle(b, 8, 1 << 20, 4); return resealed(b); }, "chunk sizes"},
        {"lengths short of the size",
         [&] { std::string b = good; putLittle(b, 20, 16 * 1024 + 101, 8); return resealed(b); }, "add up"},
        {"file size far beyond the lengths",
         [&] { std::string b = good; putLittle(b, 20, ~0ULL, 8); return resealed(b); }, "add up"},
        {"zero-length chunk",
         [&] { std::string b = good; putLittle(b, kChunkIndexHeaderSize + kChunkIndexEntrySize, 0, 4);
               // The second length is zeroed and the file size lowered to 16 KiB, so the sum still
               // agrees and only the zero length is at fault.
               putLittle(b, 20, 16 * 1024, 8); return resealed(b); }, "invalid length"},
        {"inner chunk below the minimum",
         [&] { std::string b = good; putLittle(b, kChunkIndexHeaderSize, 100, 4);
               // A first chunk of 100 bytes is below the minimum. It is refused even though the
               // file size is set to match, because only the last chunk may be that short.
               putLittle(b, 20, 200, 8); return resealed(b); }, "chunks for"},
        {"chunk above the maximum",
         [&] { std::string b = good; putLittle(b, kChunkIndexHeaderSize, 300 * 1024, 4);
               // 300 KiB is above the default maximum, and the file size is raised to match so
               // that the length check is what fails.
               putLittle(b, 20, 300 * 1024 + 100, 8); return resealed(b); }, "invalid length"},
        {"chunks for an empty file",
         [&] { std::string b = good; putLittle(b, 20, 0, 8); return resealed(b); }, "chunks for"},
    };
    // Size and count checks come before the checksum: "cut in an entry" is not resealed and still
    // reports "claims", while the unresealed flipped byte reports "checksum". The count of 2^62+2
    // wraps 64-bit arithmetic when multiplied by the entry size, so the count check has to hold
    // without overflow.
    for (const Case& test : cases) {
        std::string error;
        EXPECT_FALSE(parseChunkIndex(test.bytes(), error)) << test.name;
        EXPECT_NE(error.find(test.expected), std::string::npos) << test.name << ": " << error;
    }
}

// Two chunks of 16 KiB + 100 and 100 bytes in blocks of 8 KiB: three blocks, then one.
ChunkIndex sampleBlockIndex() {
    // The first chunk and the file size both grow by 100, so lengths and size still agree. The
    // four hash values are arbitrary and only need to round-trip.
    ChunkIndex index = sampleIndex();
    index.chunks[0].length = 16 * 1024 + 100;
    index.fileSize = 16 * 1024 + 200;
    index.blockSize = 8 * 1024;
    index.blockHashes = {1, 2, 3, 4};
    return index;
}

TEST(ChunkIndexTest, BlockHashesRoundTrip) {
    const ChunkIndex index = sampleBlockIndex();
    const std::string bytes = serializeChunkIndex(index);
    EXPECT_EQ(bytes.size(), kChunkIndexBlockHeaderSize + 2 * kChunkIndexEntrySize + 4 * kBlockHashSize +
                                kChunkIndexTrailerSize);
    std::string error;
    const auto parsed = parseChunkIndex(bytes, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->blockSize, index.blockSize);
    EXPECT_EQ(parsed->blockHashes, index.blockHashes);
    EXPECT_EQ(parsed->chunks[1].hash, index.chunks[1].hash);
    // Serializing the parsed index reproduces the same bytes, so no field is lost or changed.
    EXPECT_EQ(serializeChunkIndex(*parsed), bytes);
}

TEST(ChunkIndexTest, RefusesBrokenBlockHashes) {
    const std::string good = serializeChunkIndex(sampleBlockIndex());
    const std::size_t firstLength = kChunkIndexBlockHeaderSize;
    // In the block layout, each entry is followed by its own block hashes. The second entry
    // therefore starts after the first entry and its three hashes.
    const std::size_t secondLength = firstLength + kChunkIndexEntrySize + 3 * kBlockHashSize;
    struct Case {
        const char* name;
        std::function<std::string()> bytes;
        const char* expected;
    };
    // Block size is the 4-byte field at offset 44. Zero, 5000 (not a power of two) and 1 MiB
    // (above the largest chunk) are each refused.
    const Case cases[] = {
        {"header cut before the block size", [&] { return resealed(good.substr(0, 56)); }, "truncated"},
        {"block size zero", [&] { std::string b = good; putLittle(b, 44, 0, 4); return resealed(b); }, "block size"},
        {"block size not a power of two",
         [&] { std::string b = good; putLittle(b, 44, 5000, 4); return resealed(b); }, "block size"},
        {"block size above the largest chunk",
         [&] { std::string b = good; putLittle(b, 44, 1u << 20, 4); return resealed(b); }, "block size"},
        // Longer chunks need more block hashes than the bytes hold.
        {"lengths that need more hashes than present",
         [&] { std::string b = good; putLittle(b, firstLength, 80 * 1024, 4); putLittle(b, 20, 80 * 1024 + 100, 8);
               // An 80 KiB first chunk needs ten 8 KiB block hashes, while the bytes hold four in
               // all.
               return resealed(b); }, "block hashes"},
        // Shorter chunks leave hashes over.
        {"hashes left over",
         [&] { std::string b = good; putLittle(b, firstLength, 8 * 1024 * 2, 4);
               // A first chunk of exactly 16 KiB needs two hashes and the 100-byte chunk needs
               // one, so one of the four stored hashes is left over.
               putLittle(b, 20, 16 * 1024 + 100, 8); return resealed(b); }, "after its last entry"},
        {"count in the billions",
         [&] { std::string b = good; putLittle(b, 36, 4'000'000'000ULL, 8); return resealed(b); }, "claims"},
        {"cut inside the block hashes",
         [&] { return resealed(good.substr(0, secondLength + kChunkIndexEntrySize + 2) + std::string(8, '\0')); },
         "ends inside"},
    };
    for (const Case& test : cases) {
        std::string error;
        EXPECT_FALSE(parseChunkIndex(test.bytes(), error)) << test.name;
        EXPECT_NE(error.find(test.expected), std::string::npos) << test.name << ": " << error;
    }
}

// At the smallest chunk size, 1 GiB has at most gib/minimum + 1 chunks. Each chunk may end in a
// partial block beyond the gib/blockSize full ones, which is why the hash count adds one per
// chunk.
TEST(ChunkIndexTest, SizeLimitCoversTheDefaultsAndStaysBounded) {
    // A 1 GiB file chunked at the smallest accepted size still fits; a huge one is capped.
    const std::uint64_t gib = 1ULL << 30;
    EXPECT_GE(chunkIndexSizeLimit(gib), kChunkIndexBlockHeaderSize + kChunkIndexTrailerSize +
                                            (gib / kDefaultChunking.minimum + 1) * kChunkIndexEntrySize +
                                            (gib / kDefaultBlockSize + gib / kDefaultChunking.minimum + 1) *
                                                kBlockHashSize);
    EXPECT_EQ(chunkIndexSizeLimit(1ULL << 50), 64ULL * 1024 * 1024);
}

}  // namespace
}  // namespace quenra::patch
