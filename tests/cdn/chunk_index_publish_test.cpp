// publish writes chunk indexes for large files and tells the operator what a player really fetches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "cdn_fixture.h"
#include "patch/chunk_index.h"
#include "patch/manifest.h"
#include "util/text.h"
#include "support/random_bytes.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;

using quenra::test::randomBytes;

// Fixture for chunk index tests: a build of the 70000-byte game, a 3 MiB archive from randomBytes
// and a short text file, published with --json so that each run's summary can be parsed from the
// output.
class ChunkIndexPublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("publish-chunks");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        config_ = writeOperatorConfig(folder_);
        writeFile(build_ / "bin/game", std::string(70000, 'g'));
        writeFile(build_ / "data/archive.pak", archive_);
        writeFile(build_ / "data/small.txt", "below the threshold");
    }

    // Any extra options go after --json, so a test can add --chunk-threshold without repeating the
    // fixed arguments.
    quenra::test::ProcessResult publish(std::vector<std::string> extra = {}) {
        std::vector<std::string> arguments = {"publish", build_.string(), cdn_.string(), "--config", config_.string(),
                                              "--json"};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return runCdn(arguments);
    }

    // Goes from config.json to the live manifest, then looks for the entry whose path is
    // "manifest/" followed by the build-relative path. When none matches, ADD_FAILURE records a
    // failure without stopping the test and a null JSON value is returned, so contains() on the
    // result answers false.
    nlohmann::json entryOf(std::string_view path) {
        const nlohmann::json config = readJson(cdn_ / "config.json");
        const nlohmann::json manifest = readJson(cdn_ / config["manifest_file"].get<std::string>());
        for (const auto& entry : manifest["files"]) {
            if (entry["path"] == "manifest/" + std::string(path)) return entry;
        }
        ADD_FAILURE() << path << " is not published";
        return {};
    }

    fs::path folder_;
    fs::path build_;
    fs::path cdn_;
    fs::path config_;
    // A member initializer, so the bytes exist before SetUp writes them and every test compares
    // against the same 3,145,728 bytes.
    std::string archive_ = randomBytes(3 * 1024 * 1024, 1);
};

// The archive gets an index while the 19-byte text file and the 70000-byte game do not, so the
// default threshold lies above 70000 bytes and at or below 3 MiB.
TEST_F(ChunkIndexPublishTest, LargeFilesGetAnIndexNamedLikeTheirObject) {
    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const nlohmann::json archive = entryOf("data/archive.pak");
    ASSERT_TRUE(archive.contains("chunks"));
    const std::string object = archive["object"];
    const std::string chunks = archive["chunks"];
    // The index name is the object name with its "objects/" prefix swapped for "indexes/", so the
    // two share everything after that prefix.
    EXPECT_EQ(chunks, "indexes/" + object.substr(std::string("objects/").size()));
    EXPECT_FALSE(entryOf("data/small.txt").contains("chunks"));
    EXPECT_FALSE(entryOf("bin/game").contains("chunks"));

    std::string error;
    const std::string indexBytes = readFile(cdn_ / chunks);
    const auto index = patch::parseChunkIndex(indexBytes, error);
    ASSERT_TRUE(index) << error;
    EXPECT_EQ(index->fileSize, archive_.size());
    // The manifest keeps the hash as a decimal string, so the index's number is turned into text
    // before comparing.
    EXPECT_EQ(std::to_string(index->fileHash), archive["hash"].get<std::string>());
    EXPECT_EQ(index->parameters, patch::kDefaultChunking);
    // Integer division gives 3,145,728 / 1000 = 3145, so the index may hold at most 3145 bytes.
    EXPECT_LE(indexBytes.size(), archive_.size() / 1000) << "the index stays under 0.1% of the file";
    // The manifest the patcher loads carries the index name.
    const nlohmann::json summary = nlohmann::json::parse(result.output);
    // Only the archive is over the default threshold, so exactly one index is written.
    EXPECT_EQ(summary["chunk_indexes_written"], 1);
}

TEST_F(ChunkIndexPublishTest, ThePlayersDownloadCountsOnlyTheChangedChunks) {
    ASSERT_EQ(publish().exitCode, 0);
    std::string patched = archive_;
    // Replacing 2,000 bytes with 2,000 bytes keeps the archive at the same size, so only the
    // chunks around offset 1,000,000 should differ.
    patched.replace(1'000'000, 2'000, randomBytes(2'000, 2));
    writeFile(build_ / "data/archive.pak", patched);
    writeFile(build_ / "data/small.txt", "changed, and fetched whole");

    const auto result = publish();
    ASSERT_EQ(result.exitCode, 0) << result.output;
    const nlohmann::json summary = nlohmann::json::parse(result.output);
    // The whole-file figure is the patched archive plus the 26 bytes of the new text: 3,145,728 +
    // 26 = 3,145,754.
    const std::uint64_t whole = patched.size() + std::string("changed, and fetched whole").size();
    EXPECT_EQ(summary["player_whole_file_bytes"], whole);
    const std::uint64_t fetched = summary["player_download_bytes"];
    EXPECT_GE(fetched, 2'000u);
    // The lower bound is the 2,000 changed bytes; the upper bound allows four average chunks
    // around the edit plus 3145 bytes, the largest index the first test accepts.
    EXPECT_LE(fetched, 2'000u + 4 * patch::kDefaultChunking.average + archive_.size() / 1000);

    // Republishing the same build reuses the index with the object and writes none.
    const auto again = publish();
    ASSERT_EQ(again.exitCode, 0) << again.output;
    EXPECT_EQ(nlohmann::json::parse(again.output)["chunk_indexes_written"], 0);
}

// A threshold of 10 bytes puts the 19-byte text file and the game above it, so both get an index.
TEST_F(ChunkIndexPublishTest, TheThresholdIsTheOperatorsChoice) {
    ASSERT_EQ(publish({"--chunk-threshold", "10"}).exitCode, 0);
    EXPECT_TRUE(entryOf("data/small.txt").contains("chunks"));
    EXPECT_TRUE(entryOf("bin/game").contains("chunks"));
}

// Grace 0 matters here: with the default grace the replaced release would still be kept, and its
// index with it.
TEST_F(ChunkIndexPublishTest, PruneKeepsTheIndexesOfKeptReleasesAndDropsTheRest) {
    ASSERT_EQ(publish().exitCode, 0);
    const std::string firstIndex = entryOf("data/archive.pak")["chunks"];
    // A new 2 MiB archive makes a different object, so the second release gets its own index.
    writeFile(build_ / "data/archive.pak", randomBytes(2 * 1024 * 1024, 3));
    ASSERT_EQ(publish().exitCode, 0);
    const std::string secondIndex = entryOf("data/archive.pak")["chunks"];

    const auto pruned = runCdn({"prune", cdn_.string(), "--keep", "1", "--grace-minutes", "0"});
    ASSERT_EQ(pruned.exitCode, 0) << pruned.output;
    EXPECT_TRUE(fs::exists(cdn_ / secondIndex));
    EXPECT_FALSE(fs::exists(cdn_ / firstIndex));
}

}  // namespace
}  // namespace quenra::cdn
