/*
 * Checks findChunksInPlace. It takes a local file, a ChunkIndex of the published bytes and a
 * limit. It answers with one flag per indexed chunk, saying whether the local file already holds
 * that chunk at the same offset, or with no answer at all when it gives up. The fixture indexes
 * the published bytes with chunkFile under kDefaultChunking and writes each local variant to its
 * own file in the same temp folder. The index is built once per test, and the scenarios change
 * only the local side.
 */
#include "patch/in_place_chunks.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>

#include "patch/content_chunker.h"
#include "support/random_bytes.h"
#include "support/test_environment.h"

namespace quenra::patch {
namespace {

namespace fs = std::filesystem;
using test::randomBytes;

class InPlaceChunksTest : public ::testing::Test {
protected:
    // If chunking fails, the error text is attached to a non-fatal failure and an empty index is
    // returned, so the caller's own size checks fail instead of reading a missing value.
    ChunkIndex indexOf(const std::string& bytes) {
        const fs::path file = folder / "published.bin";
        std::ofstream(file, std::ios::binary) << bytes;
        std::string error;
        std::optional<ChunkIndex> index = chunkFile(file, kDefaultChunking, error);
        EXPECT_TRUE(index) << error;
        return index.value_or(ChunkIndex{});
    }

    fs::path writeLocal(const std::string& bytes) {
        const fs::path file = folder / "local.bin";
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        return file;
    }

    fs::path folder = test::makeTempFolder("in-place");
};

TEST_F(InPlaceChunksTest, FindsTheChunksThatStandWhereTheNewVersionHasThem) {
    const std::string wanted = randomBytes(3 * 1024 * 1024, 1);
    const ChunkIndex index = indexOf(wanted);
    // More than ten chunks makes sure there is a second chunk to damage and a last chunk that is
    // not the first.
    ASSERT_GT(index.chunks.size(), 10u);
    const std::uint64_t limit = 1024 * 1024;
    struct Case {
        const char* name;
        std::function<std::string()> local;
        std::size_t notInPlace;  // chunks the local file lacks where they stand
    };
    // Flipping the byte at chunks[0].length + 5 lands five bytes into the second chunk, so only
    // that chunk stops matching. Cutting off the last chunk's length removes only that chunk.
    // Extra bytes after the last chunk leave every chunk where it stands.
    const Case cases[] = {
        {"the same file", [&] { return wanted; }, 0},
        {"one overwritten byte",
         [&] { std::string b = wanted; b[index.chunks[0].length + 5] ^= 1; return b; }, 1},
        {"a local copy a chunk short",
         [&] { return wanted.substr(0, wanted.size() - index.chunks.back().length); }, 1},
        {"a longer local copy", [&] { return wanted + "tail"; }, 0},
    };
    for (const Case& scenario : cases) {
        SCOPED_TRACE(scenario.name);
        const std::optional<std::vector<bool>> inPlace = findChunksInPlace(writeLocal(scenario.local()), index, limit);
        ASSERT_TRUE(inPlace);
        ASSERT_EQ(inPlace->size(), index.chunks.size());
        EXPECT_EQ(static_cast<std::size_t>(std::count(inPlace->begin(), inPlace->end(), false)), scenario.notInPlace);
    }
}

TEST_F(InPlaceChunksTest, GivesUpWhenSomethingMovedOrTheFileIsUnreadable) {
    const std::string wanted = randomBytes(3 * 1024 * 1024, 2);
    const ChunkIndex index = indexOf(wanted);
    // An insertion near the start moves everything after it: a long run of chunks not in place.
    const fs::path shifted = writeLocal("x" + wanted);
    EXPECT_FALSE(findChunksInPlace(shifted, index, 1024 * 1024));
    // A path with no file behind it also yields no answer, rather than a list of false flags.
    EXPECT_FALSE(findChunksInPlace(folder / "absent", index, 1024 * 1024));
}

TEST_F(InPlaceChunksTest, PiecesOnSeveralCoresAgreeWithOneReading) {
    // Large enough for a piece per core; an overwrite in the last piece.
    std::string wanted = randomBytes(130 * 1024 * 1024, 3);
    const ChunkIndex index = indexOf(wanted);
    std::string local = wanted;
    // The flipped byte sits 1000 bytes before the end, which the test expects to fall inside the
    // last chunk, so exactly one flag is false and it is the last.
    local[local.size() - 1000] ^= 1;
    const std::optional<std::vector<bool>> inPlace = findChunksInPlace(writeLocal(local), index, 1024 * 1024);
    ASSERT_TRUE(inPlace);
    EXPECT_FALSE(inPlace->back());
    EXPECT_EQ(std::count(inPlace->begin(), inPlace->end(), false), 1);
}

}  // namespace
}  // namespace quenra::patch
