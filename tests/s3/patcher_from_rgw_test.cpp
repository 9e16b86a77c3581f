// The player's side of a pushed release: the patcher's own CDN client and download engine read a
// release from the RADOS Gateway over HTTPS as an anonymous player (a bucket policy opens the
// prefix to reads), install it into an empty game folder, and bring it up to date after a second
// push with range requests against the chunk index (a delta update).
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "cdn/cdn_fixture.h"
#include "patch/download_manager.h"
#include "patch/manifest.h"
#include "remote/cdn_client.h"
#include "s3/rgw_gateway.h"
#include "support/random_bytes.h"

namespace {

using namespace quenra::cdn::test;
namespace patch = quenra::patch;

std::string anonymousReadPolicy(const std::string& bucket) {
    return nlohmann::json{{"Version", "2012-10-17"},
                          {"Statement",
                           {{{"Effect", "Allow"},
                             {"Principal", "*"},
                             {"Action", "s3:GetObject"},
                             {"Resource", "arn:aws:s3:::" + bucket + "/live/*"}}}}}
        .dump();
}

class PatcherFromRgw : public ::testing::Test {
protected:
    void SetUp() override {
        gateway_ = &RgwGateway::instance();
        // A gateway that could not start fails here with its recorded reason, and gtest skips the
        // test body after a fatal failure in SetUp.
        ASSERT_TRUE(gateway_->running()) << gateway_->failure();
        bucket_ = gateway_->newBucket();
        std::string error;
        // The policy is set with the gateway's own keys; without it, the player's anonymous
        // fetches below would be refused.
        ASSERT_TRUE(quenra::cdn::s3::S3Client(gateway_->settings()).putBucketPolicy(bucket_, anonymousReadPolicy(bucket_), error))
            << error;
        folder_ = quenra::test::makeTempFolder("rgw-player");
        build_ = folder_ / "build";
        cdn_ = folder_ / "cdn";
        game_ = folder_ / "game";
        // Only the game folder is created here, because download() passes it to fs::canonical,
        // which throws for a path that does not exist.
        fs::create_directories(game_);
        config_ = writeOperatorConfig(folder_);
        // A path-style URL: the TLS endpoint, then the bucket, then the live prefix that push
        // writes to and the policy opens to reads.
        baseUrl_ = gateway_->tlsEndpoint() + "/" + bucket_ + "/live";
    }

    // Publish and push run in this order: publish lays the release out from build_ into cdn_, then
    // push uploads cdn_ to the live prefix; a nonzero exit in either stops the test with the
    // tool's output.
    void publishAndPush() {
        auto result = runCdn({"publish", build_.string(), cdn_.string(), "--config", config_.string(), "--progress", "none"});
        ASSERT_EQ(result.exitCode, 0) << result.output;
        // Only push talks to the gateway, so only this run is given the gateway's credentials and
        // endpoint as its environment.
        result = quenra::test::runProgram(cdnExecutable(),
                                          {"push", cdn_.string(), "s3://" + bucket_ + "/live", "--progress", "none"},
                                          gateway_->clientEnvironment());
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // config.json and its manifest as a player fetches them: no credentials, cache-busting query.
    std::optional<patch::Manifest> liveManifest() {
        const quenra::remote::CdnClient client(baseUrl_);
        std::string config;
        std::string error;
        // Each fetch carries a size cap: 1 MiB (1 << 20) for config.json and 64 MiB (64 << 20) for
        // the manifest.
        if (!client.fetch("config.json", 1 << 20, config, error)) {
            ADD_FAILURE() << "config.json: " << error;
            return std::nullopt;
        }
        // config.json names the manifest to read; if the key is missing or the text is not JSON,
        // nlohmann throws here, so the test ends with an exception rather than through
        // ADD_FAILURE.
        const std::string manifestName = nlohmann::json::parse(config)["manifest_file"];
        std::string document;
        if (!client.fetch(manifestName, 64 << 20, document, error)) {
            ADD_FAILURE() << manifestName << ": " << error;
            return std::nullopt;
        }
        // A refused manifest comes back as an empty optional with error filled in; the EXPECT
        // reports it, and the caller's ASSERT_TRUE stops the test.
        auto manifest = patch::buildManifest(nlohmann::json::parse(document), error);
        EXPECT_TRUE(manifest) << error;
        return manifest;
    }

    // Fetches `files` into the game folder with the patcher's download engine.
    patch::ProgressSnapshot download(const std::vector<patch::ManifestFile>& files) {
        // Each call builds a new manager with its own temp root. retryDelay answers 1 for every
        // attempt and the install pause step is 1 ms, so retries and installs do not slow the
        // test, and proxyLookup finds no proxy.
        patch::DownloadManager manager(patch::DownloadSettings{
            .cdnBaseUrl = baseUrl_,
            .gameRoot = fs::canonical(game_),
            .tempRoot = quenra::test::makeTempFolder("rgw-player-temp"),
            .retryDelay = [](int) -> std::uint64_t { return 1; },
            .installPauseStep = std::chrono::milliseconds(1),
            .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }});
        EXPECT_TRUE(manager.initialize());
        // The calls run in this order: initialize, then preparePlan with an empty first argument,
        // then queueing the same files in parallel.
        manager.preparePlan({}, files);
        EXPECT_TRUE(manager.queueDownloadsParallel(files));
        patch::ProgressSnapshot snapshot;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Each pass drives the init queue and the transfers, then takes a snapshot. The loop ends
        // when completed plus failed reaches the total, or after 60 seconds, so a stuck transfer
        // gives an incomplete snapshot instead of a hang.
        do {
            manager.processInitQueue();
            manager.pumpTransfers();
            snapshot = manager.snapshot();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        } while (snapshot.completedFiles + snapshot.failedFiles < snapshot.totalFiles &&
                 std::chrono::steady_clock::now() < deadline);
        return snapshot;
    }

    RgwGateway* gateway_ = nullptr;
    std::string bucket_;
    std::string baseUrl_;
    fs::path folder_, build_, cdn_, game_, config_;
};

TEST_F(PatcherFromRgw, InstallsAReleaseAndUpdatesItWithRangeRequests) {
    // Seeded, so every run writes the same 6 MiB; the second release reuses these bytes with one
    // small edit.
    const std::string archive = quenra::test::randomBytes(6 * 1024 * 1024, 11);
    writeFile(build_ / "bin/game", std::string(70000, 'g'));
    writeFile(build_ / "data/archive.pak", archive);
    writeFile(build_ / "data/readme.txt", "first release");
    publishAndPush();

    auto manifest = liveManifest();
    ASSERT_TRUE(manifest);
    auto snapshot = download(manifest->files);
    ASSERT_TRUE(snapshot.complete()) << snapshot.lastError;
    for (const char* file : {"bin/game", "data/archive.pak", "data/readme.txt"}) {
        EXPECT_EQ(readFile(game_ / file), readFile(build_ / file)) << file;
    }

    std::string edited = archive;
    // Overwrites 5,000 bytes at offset 2,000,000 with new random bytes (seed 12). The size stays
    // at 6,291,456, so only the chunks covering roughly bytes 2,000,000 to 2,005,000 differ.
    edited.replace(2'000'000, 5'000, quenra::test::randomBytes(5'000, 12));
    writeFile(build_ / "data/archive.pak", edited);
    writeFile(build_ / "data/readme.txt", "second release");
    publishAndPush();

    manifest = liveManifest();
    ASSERT_TRUE(manifest);
    // Only the two edited files are downloaded again, and bin/game is left as installed; the size
    // check makes sure both were found in the new manifest.
    std::vector<patch::ManifestFile> changed;
    for (const auto& file : manifest->files) {
        if (file.localPath == fs::path("data/archive.pak") || file.localPath == fs::path("data/readme.txt")) {
            changed.push_back(file);
        }
    }
    ASSERT_EQ(changed.size(), 2u);
    // download() makes a new manager, so bytesDone counts only this second transfer.
    snapshot = download(changed);
    ASSERT_TRUE(snapshot.complete()) << snapshot.lastError;
    EXPECT_EQ(readFile(game_ / "data/archive.pak"), edited);
    EXPECT_EQ(readFile(game_ / "data/readme.txt"), "second release");
    // Only the chunks around the edit came over, not the 6 MiB archive again.
    EXPECT_GT(snapshot.bytesDone, 5'000u);
    // The upper bound of 1,000,000 bytes is far below the archive's 6,291,456, while the lower
    // bound needs at least the 5,000 edited bytes.
    EXPECT_LT(snapshot.bytesDone, 1'000'000u);
}

// Checks both sides of the policy: an object under live/ is readable without credentials, but a
// GET on the bucket itself, which is its listing, fails.
TEST_F(PatcherFromRgw, AnonymousPlayersReadTheReleaseButCannotListTheBucket) {
    writeFile(build_ / "bin/game", std::string(70000, 'g'));
    publishAndPush();
    // This client is rooted at the bucket, not at live/, so the key below carries the prefix.
    const quenra::remote::CdnClient client(gateway_->tlsEndpoint() + "/" + bucket_);
    std::string body;
    std::string error;
    EXPECT_TRUE(client.fetch("live/config.json", 1 << 20, body, error)) << error;
    // The bucket's listing is not open (the policy grants object reads only).
    EXPECT_FALSE(quenra::remote::CdnClient(gateway_->tlsEndpoint()).fetch(bucket_, 1 << 20, body, error));
}

}  // namespace
