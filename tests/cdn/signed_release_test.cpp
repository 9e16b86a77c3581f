// Signed releases from end to end: a tree published and signed with the real operator tool, served
// by the HTTPS test server, read by the configuration store of a patcher holding release keys, its
// files installed by the download engine. Each attack must be refused with its reason while the
// game folder stays as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cdn_layout.h"
#include "patch/download_test_support.h"
#include "patch/patch_run_state.h"
#include "patch/patch_workers.h"
#include "progress_reporter.h"
#include "publisher.h"
#include "release_commands.h"
#include "release_signing.h"
#include "remote/config_store.h"
#include "remote/log_capture.h"
#include "remote/release_trust.h"
#include "signing_keys.h"
#include "update/signature_trailer.h"

namespace quenra::cdn {
namespace {

namespace fs = std::filesystem;
using patch::testing_support::readFile;
using patch::testing_support::writeFile;

struct PatcherRun {
    bool configurationLoaded = false;
    bool usedCache = false;
    bool complete = false;
    std::vector<std::string> errors;
};

class SignedReleaseTest : public patch::testing_support::DownloadTest {
protected:
    void SetUp() override {
        for (const char* name : {"a.key", "b.key"}) {
            std::string error;
            const auto keys = generateKeyPair(error);
            ASSERT_TRUE(keys) << error;
            ASSERT_TRUE(writeKeyFiles(keyFolder / name, *keys, error)) << error;
            remote::ReleaseKey key{};
            std::copy(keys->publicKey.begin(), keys->publicKey.end(), key.begin());
            (std::string(name) == "a.key" ? keyA : keyB) = key;
        }
        writeFile(buildFolder / "data" / "game.pak", std::string(40'000, 'g'));
        writeFile(buildFolder / "data" / "rules.txt", "version one\n");
        writeFile(configFolder / "operator.json",
                  R"({"version": "1.0", "game": {"executable": "data/game.pak"}, "managed_folders": ["data"]})");
    }

    std::optional<PublishSummary> publish(const fs::path& key, std::optional<unsigned> expiresInDays = {}) {
        PublishRequest request{.buildDir = buildFolder, .cdnDir = cdnFolder, .configFile = configFolder / "operator.json"};
        request.signing = ReleaseSigning{.keyFile = key, .expiresInDays = expiresInDays};
        ProgressReporter progress(ProgressStyle::Silent);
        std::string error;
        auto summary = publishBuild(request, progress, error);
        EXPECT_TRUE(summary) << error;
        return summary;
    }

    // Serves every file of the CDN folder as it is now (the tool's own folder is never served).
    void serveCdn() {
        for (const auto& entry : fs::recursive_directory_iterator(cdnFolder)) {
            const std::string name = entry.path().lexically_relative(cdnFolder).generic_string();
            if (entry.is_regular_file() && !layout::isToolName(name)) {
                server.serve("/" + name, test::TestResponse{.body = readFile(entry.path())});
            }
        }
    }

    std::string liveManifestName() {
        return nlohmann::json::parse(readFile(cdnFolder / "config.json"))["manifest_file"].get<std::string>();
    }

    // One start of a patcher built with `keys`, up to a complete or failed patch run.
    PatcherRun runPatcher(std::vector<remote::ReleaseKey> keys) {
        PatcherRun run;
        remote::ConfigStore store(server.baseUrl(), stateFolder / "config-cache.json", [](std::chrono::milliseconds) {});
        store.requireSignedReleases(remote::ReleaseTrust(std::move(keys), stateFolder / "release-serial.txt",
                                                         [this] { return now; }));
        test::LogCapture log;
        run.configurationLoaded = store.loadConfiguration("config.json");
        run.usedCache = store.usedCachedConfiguration();
        if (run.configurationLoaded) {
            auto manager = makeManager();
            patch::PatchRunState state;
            {
                std::jthread manifestWorker(
                    [&](std::stop_token stop) { patch::runManifestWorker(*manager, store, state, stop); });
                std::jthread downloadWorker(
                    [&](std::stop_token stop) { patch::runDownloadWorker(*manager, state, stop); });
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (state.running.load() && !manager->snapshot().complete() &&
                       !(state.manifestStageDone.load() && manager->snapshot().failedFiles > 0) &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                }
            }
            run.complete = manager->snapshot().complete();
        }
        run.errors = log.finish("ERROR");
        return run;
    }

    static bool anyContains(const std::vector<std::string>& lines, const std::string& text) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }

    fs::path keyFolder = test::makeTempFolder("keys");
    fs::path buildFolder = test::makeTempFolder("build");
    fs::path configFolder = test::makeTempFolder("config");
    fs::path cdnFolder = test::makeTempFolder("cdn") / "cdn";
    fs::path stateFolder = test::makeTempFolder("state");
    remote::ReleaseKey keyA{};
    remote::ReleaseKey keyB{};
    std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
};

TEST_F(SignedReleaseTest, SignedReleaseInstallsAndRecordsItsSerial) {
    const auto summary = publish(keyFolder / "a.key");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->serial, 1u);
    EXPECT_TRUE(fs::exists(cdnFolder / "config.json.sig"));
    serveCdn();

    const PatcherRun run = runPatcher({keyA});
    EXPECT_TRUE(run.configurationLoaded);
    EXPECT_FALSE(run.usedCache);
    EXPECT_TRUE(run.complete);
    EXPECT_TRUE(run.errors.empty()) << run.errors.front();
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version one\n");
    EXPECT_EQ(readFile(stateFolder / "release-serial.txt"), "1\n");
}

TEST_F(SignedReleaseTest, EachAttackIsRefusedWithItsReasonAndTheGameFolderStaysAsItWas) {
    // Release 1, then release 2 (valid for one day), which the player has accepted; the player
    // still holds release 1's files.
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    const std::string release1Config = readFile(cdnFolder / "config.json");
    const std::string release1Signature = readFile(cdnFolder / "config.json.sig");
    const std::string release1Manifest = readFile(cdnFolder / liveManifestName());
    writeFile(buildFolder / "data" / "rules.txt", "version two\n");
    ASSERT_TRUE(publish(keyFolder / "a.key", 1));
    const std::string liveConfig = readFile(cdnFolder / "config.json");
    std::string error;
    const auto privateB = readPrivateKeyFile(keyFolder / "b.key", error);
    ASSERT_TRUE(privateB) << error;
    const auto signatureB = update::signEd25519(
        {reinterpret_cast<const unsigned char*>(liveConfig.data()), liveConfig.size()}, *privateB);
    ASSERT_TRUE(signatureB);

    const struct {
        const char* name;
        std::function<void()> tamper;
        const char* reason;
    } attacks[] = {
        {"unsigned config", [&] { server.serve("/config.json.sig", test::TestResponse{.status = 404}); },
         "release refused: unsigned"},
        {"signed by another key",
         [&] {
             const std::string signature =
                 remote::formatDetachedSignature({remote::keyNumberOf(keyB), *signatureB}, "another key");
             server.serve("/config.json.sig", test::TestResponse{.body = signature});
         },
         "release refused: unknown key"},
        {"one byte changed",
         [&] {
             std::string config = liveConfig;
             config[config.find("1.0")] = '2';
             server.serve("/config.json", test::TestResponse{.body = config});
         },
         "release refused: bad signature"},
        {"replayed older release",
         [&] {
             server.serve("/config.json", test::TestResponse{.body = release1Config});
             server.serve("/config.json.sig", test::TestResponse{.body = release1Signature});
         },
         "release refused: rollback from serial 2 to 1"},
        {"expired release", [&] { now += 3 * 86400; }, "release refused: expired at "},
        {"manifest of another release",
         [&] { server.serve("/" + liveManifestName(), test::TestResponse{.body = release1Manifest}); },
         "release refused: manifest mismatch"},
    };
    for (const auto& attack : attacks) {
        SCOPED_TRACE(attack.name);
        const std::int64_t savedNow = now;
        fs::remove_all(stateFolder);
        fs::create_directories(stateFolder);
        remote::ReleaseTrust({}, stateFolder / "release-serial.txt").recordAcceptedSerial(2);
        writeFile(root / "data" / "rules.txt", "version one\n");
        writeFile(root / "data" / "game.pak", std::string(40'000, 'g'));
        serveCdn();
        attack.tamper();

        const PatcherRun run = runPatcher({keyA});
        EXPECT_FALSE(run.complete);
        EXPECT_TRUE(anyContains(run.errors, attack.reason)) << (run.errors.empty() ? "" : run.errors.front());
        EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version one\n");
        EXPECT_EQ(readFile(stateFolder / "release-serial.txt"), "2\n");
        now = savedNow;
    }
}

TEST_F(SignedReleaseTest, FileWithTheRightXxh64ButAnotherSha256IsNotInstalled) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    // The manifest is changed to name another SHA-256 for one file and the release is signed
    // again: the bytes served keep their size and XXH64, only the SHA-256 check can tell.
    const fs::path manifestFile = cdnFolder / liveManifestName();
    nlohmann::ordered_json manifest = nlohmann::ordered_json::parse(readFile(manifestFile));
    for (auto& entry : manifest["files"]) {
        if (entry["path"] == "manifest/data/rules.txt") entry["sha256"] = std::string(64, 'e');
    }
    writeFile(manifestFile, manifest.dump(2) + "\n");
    std::string error;
    ASSERT_TRUE(resignRelease(cdnFolder, ReleaseSigning{.keyFile = keyFolder / "a.key"}, error)) << error;
    writeFile(root / "data" / "rules.txt", "the player's old version\n");
    serveCdn();

    const PatcherRun run = runPatcher({keyA});
    EXPECT_TRUE(run.configurationLoaded);
    EXPECT_FALSE(run.complete);
    EXPECT_TRUE(anyContains(run.errors, "does not match its signed SHA-256")) << (run.errors.empty() ? "" : run.errors.front());
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "the player's old version\n");
    EXPECT_EQ(server.requestCount("/" + manifest["files"][1]["object"].get<std::string>()) +
                  server.requestCount("/" + manifest["files"][0]["object"].get<std::string>()),
              2u) << "a refused file is not fetched again and again";
}

TEST_F(SignedReleaseTest, CacheServesWhenTheCdnSignatureIsBadAndATamperedCacheIsRefused) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    ASSERT_TRUE(runPatcher({keyA}).complete);
    const fs::path cache = stateFolder / "config-cache.json.signed";
    ASSERT_TRUE(fs::exists(cache));

    server.serve("/config.json.sig", test::TestResponse{.body = readFile(cdnFolder / "config.json.sig").substr(1)});
    const PatcherRun cached = runPatcher({keyA});
    EXPECT_TRUE(cached.configurationLoaded);
    EXPECT_TRUE(cached.usedCache);
    EXPECT_TRUE(cached.complete);
    EXPECT_TRUE(anyContains(cached.errors, "release refused: bad signature"));

    std::string text = readFile(cache);
    text.replace(text.find("data/game.pak"), 13, "data/evil.exe");
    writeFile(cache, text);
    const PatcherRun tampered = runPatcher({keyA});
    EXPECT_FALSE(tampered.configurationLoaded);
    EXPECT_TRUE(anyContains(tampered.errors, "cache fallback failed: release refused: bad signature"))
        << (tampered.errors.empty() ? "" : tampered.errors.back());
}

TEST_F(SignedReleaseTest, PatcherWithTwoKeysAcceptsReleasesSignedByEither) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    EXPECT_TRUE(runPatcher({keyA, keyB}).complete);

    writeFile(buildFolder / "data" / "rules.txt", "signed with the new key\n");
    ASSERT_TRUE(publish(keyFolder / "b.key"));
    serveCdn();
    const PatcherRun run = runPatcher({keyA, keyB});
    EXPECT_TRUE(run.complete);
    EXPECT_FALSE(run.usedCache);
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "signed with the new key\n");
    EXPECT_EQ(readFile(stateFolder / "release-serial.txt"), "2\n");
}

TEST_F(SignedReleaseTest, ResignAndRollbackMoveTheSerialOnAndExpiryIsRefreshed) {
    ASSERT_TRUE(publish(keyFolder / "a.key", 1));
    const std::string firstManifest = liveManifestName();
    writeFile(buildFolder / "data" / "rules.txt", "version two\n");
    ASSERT_TRUE(publish(keyFolder / "a.key", 1));
    serveCdn();
    ASSERT_TRUE(runPatcher({keyA}).complete);

    std::string error;
    // Rolled back to the first build, the release is signed again with serial 3.
    const auto rolledBack =
        rollbackRelease(cdnFolder, "1.0.0", ReleaseSigning{.keyFile = keyFolder / "a.key"}, error);
    ASSERT_TRUE(rolledBack) << error;
    EXPECT_EQ(liveManifestName(), firstManifest);
    EXPECT_EQ(liveReleaseSerial(cdnFolder), 3u);
    serveCdn();
    EXPECT_TRUE(runPatcher({keyA}).complete);
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version one\n");

    // A week later the rolled-back release (no expiry now) still installs; resign adds one.
    now += 7 * 86400;
    EXPECT_EQ(resignRelease(cdnFolder, ReleaseSigning{.keyFile = keyFolder / "a.key", .expiresInDays = 30}, error),
              std::optional<std::uint64_t>(4))
        << error;
    serveCdn();
    const PatcherRun run = runPatcher({keyA});
    EXPECT_TRUE(run.complete);
    EXPECT_FALSE(run.usedCache);
    EXPECT_EQ(readFile(stateFolder / "release-serial.txt"), "4\n");
}

TEST_F(SignedReleaseTest, ToolRefusesToDropSigningOrToGoBackInSerial) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    PublishRequest request{.buildDir = buildFolder, .cdnDir = cdnFolder};
    ProgressReporter progress(ProgressStyle::Silent);
    std::string error;
    EXPECT_FALSE(publishBuild(request, progress, error));
    EXPECT_NE(error.find("the live release is signed"), std::string::npos) << error;

    request.signing = ReleaseSigning{.keyFile = keyFolder / "a.key", .serial = 1};
    EXPECT_FALSE(publishBuild(request, progress, error));
    EXPECT_NE(error.find("not higher than the live release's 1"), std::string::npos) << error;
    request.signing.serial = 40;
    ASSERT_TRUE(publishBuild(request, progress, error)) << error;
    EXPECT_EQ(liveReleaseSerial(cdnFolder), 40u);
}

TEST_F(SignedReleaseTest, PatcherWithoutKeysReadsASignedTreeAsBefore) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    remote::ConfigStore store(server.baseUrl(), stateFolder / "config-cache.json", [](std::chrono::milliseconds) {});
    test::LogCapture log;
    ASSERT_TRUE(store.loadConfiguration("config.json"));
    const auto manifest = store.loadManifest();
    log.finish("ERROR");
    ASSERT_TRUE(manifest);
    EXPECT_FALSE(store.release().has_value());
    EXPECT_TRUE(std::all_of(manifest->files.begin(), manifest->files.end(),
                            [](const patch::ManifestFile& file) { return file.sha256.empty(); }));
    EXPECT_TRUE(fs::exists(stateFolder / "config-cache.json"));
    EXPECT_FALSE(fs::exists(stateFolder / "release-serial.txt"));
}

}  // namespace
}  // namespace quenra::cdn
