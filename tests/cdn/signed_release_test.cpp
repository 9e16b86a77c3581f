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

#include "cdn_files.h"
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
    std::optional<remote::ReleaseRefusal> refusal;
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
        return publishSigned(ReleaseSigning{.keyFile = key, .expiresInDays = expiresInDays});
    }

    std::optional<PublishSummary> publishSigned(ReleaseSigning signing, const fs::path& cdn = {},
                                                std::string* refusal = nullptr) {
        PublishRequest request{.buildDir = buildFolder,
                               .cdnDir = cdn.empty() ? cdnFolder : cdn,
                               .configFile = configFolder / "operator.json"};
        request.signing = std::move(signing);
        ProgressReporter progress(ProgressStyle::Silent);
        std::string error;
        auto summary = publishBuild(request, progress, error);
        if (refusal) {
            *refusal = error;
        } else {
            EXPECT_TRUE(summary) << error;
        }
        return summary;
    }

    nlohmann::json liveRelease(const fs::path& cdn) { return nlohmann::json::parse(readFile(cdn / "config.json"))["release"]; }

    // Serves every file of the CDN folder as it is now (the tool's own folder is never served).
    void serveCdn(const fs::path& cdn = {}) {
        const fs::path folder = cdn.empty() ? cdnFolder : cdn;
        for (const auto& entry : fs::recursive_directory_iterator(folder)) {
            const std::string name = entry.path().lexically_relative(folder).generic_string();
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
        run.refusal = store.refusedRelease();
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
    // The other file may or may not be fetched before the refusal ends the run; the refused one
    // is fetched once.
    std::string refusedObject;
    for (const auto& entry : manifest["files"]) {
        if (entry["path"] == "manifest/data/rules.txt") refusedObject = entry["object"].get<std::string>();
    }
    ASSERT_FALSE(refusedObject.empty());
    EXPECT_EQ(server.requestCount("/" + refusedObject), 1u) << "a refused file is not fetched again and again";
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
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "b.key", .rotateKey = true}));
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

    // A week later the rolled-back release (signed for the default 30 days) still installs; resign
    // signs it again.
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

TEST_F(SignedReleaseTest, ReleaseOfAnotherChannelIsRefusedAndLeavesThisChannelsFloor) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    ASSERT_TRUE(runPatcher({keyA}).complete);

    // A beta folder signed with the same key and a much higher serial, served to a live player.
    const fs::path betaFolder = test::makeTempFolder("beta") / "cdn";
    writeFile(buildFolder / "data" / "rules.txt", "beta build\n");
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key", .serial = 10, .channel = "beta"}, betaFolder));
    EXPECT_EQ(liveRelease(betaFolder)["channel"], "beta");
    serveCdn(betaFolder);
    const PatcherRun refused = runPatcher({keyA});
    EXPECT_TRUE(refused.usedCache);
    EXPECT_EQ(refused.refusal, remote::ReleaseRefusal::OtherChannel);
    EXPECT_TRUE(anyContains(refused.errors, "release refused: channel beta, expected live"));
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version one\n");
    EXPECT_EQ(readFile(stateFolder / "release-serial.txt"), "1\n");

    // The next real live release (serial 2) is taken, not refused as a rollback from 10.
    writeFile(buildFolder / "data" / "rules.txt", "version two\n");
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    const PatcherRun next = runPatcher({keyA});
    EXPECT_TRUE(next.complete);
    EXPECT_FALSE(next.refusal);
    EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version two\n");
}

TEST_F(SignedReleaseTest, ALostOrDamagedSerialRecordIsRestoredFromTheSignedCache) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    const std::string release1Config = readFile(cdnFolder / "config.json");
    const std::string release1Signature = readFile(cdnFolder / "config.json.sig");
    writeFile(buildFolder / "data" / "rules.txt", "version two\n");
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    serveCdn();
    ASSERT_TRUE(runPatcher({keyA}).complete);
    const fs::path record = stateFolder / "release-serial.txt";
    ASSERT_EQ(readFile(record), "2\n");

    for (const char* damage : {"removed", "garbage", "zero"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "removed") fs::remove(record);
        if (std::string(damage) == "garbage") writeFile(record, "2x7\n");
        if (std::string(damage) == "zero") writeFile(record, "0\n");
        serveCdn();
        server.serve("/config.json", test::TestResponse{.body = release1Config});
        server.serve("/config.json.sig", test::TestResponse{.body = release1Signature});
        const PatcherRun run = runPatcher({keyA});
        EXPECT_TRUE(run.usedCache);
        EXPECT_EQ(run.refusal, remote::ReleaseRefusal::Rollback);
        EXPECT_TRUE(anyContains(run.errors, "release refused: rollback from serial 2 to 1"));
        EXPECT_EQ(readFile(root / "data" / "rules.txt"), "version two\n");
        EXPECT_EQ(readFile(record), "2\n");
    }
}

TEST_F(SignedReleaseTest, ToolKeepsTheFoldersKeyAndChannelUnlessToldOtherwise) {
    ASSERT_TRUE(publish(keyFolder / "a.key"));
    const std::string signedConfig = readFile(cdnFolder / "config.json");
    std::string refusal;
    EXPECT_FALSE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "b.key"}, {}, &refusal));
    EXPECT_NE(refusal.find("Pass --rotate-key"), std::string::npos) << refusal;
    EXPECT_FALSE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key", .channel = "beta"}, {}, &refusal));
    EXPECT_NE(refusal.find("Pass --new-channel"), std::string::npos) << refusal;
    std::string error;
    EXPECT_FALSE(resignRelease(cdnFolder, ReleaseSigning{.keyFile = keyFolder / "b.key"}, error));
    EXPECT_NE(error.find("--rotate-key"), std::string::npos) << error;
    EXPECT_EQ(readFile(cdnFolder / "config.json"), signedConfig) << "a refusal changes nothing";

    // A folder signed before the record existed is held to the key of its live signature.
    fs::remove(cdnFolder / ".quenra-cdn" / "signing.json");
    EXPECT_FALSE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "b.key"}, {}, &refusal));
    EXPECT_NE(refusal.find("the key numbered"), std::string::npos) << refusal;

    writeFile(buildFolder / "data" / "rules.txt", "beta\n");
    ASSERT_TRUE(publishSigned(
        ReleaseSigning{.keyFile = keyFolder / "b.key", .channel = "beta", .rotateKey = true, .newChannel = true}));
    const nlohmann::json identity = nlohmann::json::parse(readFile(cdnFolder / ".quenra-cdn" / "signing.json"));
    EXPECT_EQ(identity["channel"], "beta");
    EXPECT_EQ(identity["public_key"], remote::hexText(keyB.data(), keyB.size()));
    // From now on the folder's own key and channel are the defaults.
    writeFile(buildFolder / "data" / "rules.txt", "beta 2\n");
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "b.key"}));
    EXPECT_EQ(liveRelease(cdnFolder)["channel"], "beta");
}

TEST_F(SignedReleaseTest, SignedReleasesExpireByDefaultAndSerialsStayWithin2To53) {
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key"}));
    const auto expires = remote::parseUtcTimestamp(liveRelease(cdnFolder)["expires"].get<std::string>());
    ASSERT_TRUE(expires);
    EXPECT_NEAR(static_cast<double>(*expires - now), 30.0 * 86400, 300.0);

    writeFile(buildFolder / "data" / "rules.txt", "never expires\n");
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key", .expiresInDays = 0}));
    EXPECT_FALSE(liveRelease(cdnFolder).contains("expires"));

    std::string refusal;
    writeFile(buildFolder / "data" / "rules.txt", "too far\n");
    EXPECT_FALSE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key", .serial = remote::kMaxReleaseSerial + 1},
                               {}, &refusal));
    EXPECT_NE(refusal.find("above 2^53"), std::string::npos) << refusal;
    ASSERT_TRUE(publishSigned(ReleaseSigning{.keyFile = keyFolder / "a.key", .serial = remote::kMaxReleaseSerial}));
    serveCdn();
    EXPECT_TRUE(runPatcher({keyA}).complete) << "the highest serial patchers accept";
}

TEST_F(SignedReleaseTest, SignedReleasePinsThePatcherBuildsOffered) {
    // A Linux build published now, a Windows build left in the folder by an earlier publish.
    writeFile(cdnFolder / "QuenraPatcher.exe", std::string(70'000, 'w'));
    PublishRequest request{.buildDir = buildFolder, .cdnDir = cdnFolder, .configFile = configFolder / "operator.json"};
    request.patcherBuilds = {test::patcherExecutable()};
    request.signing = ReleaseSigning{.keyFile = keyFolder / "a.key"};
    ProgressReporter progress(ProgressStyle::Silent);
    std::string error;
    ASSERT_TRUE(publishBuild(request, progress, error)) << error;
    const nlohmann::json patchers = liveRelease(cdnFolder)["patchers"];
    for (const char* object : {"QuenraPatcher.linux-x86_64", "QuenraPatcher.exe"}) {
        SCOPED_TRACE(object);
        const std::string bytes = readFile(cdnFolder / object);
        EXPECT_EQ(patchers[object]["size"], bytes.size());
        EXPECT_EQ(patchers[object]["sha256"], sha256Hex(bytes));
    }
    // resign pins what the folder offers at that time.
    writeFile(cdnFolder / "QuenraPatcher.exe", std::string(80'000, 'x'));
    ASSERT_TRUE(resignRelease(cdnFolder, ReleaseSigning{.keyFile = keyFolder / "a.key"}, error)) << error;
    EXPECT_EQ(liveRelease(cdnFolder)["patchers"]["QuenraPatcher.exe"]["size"], 80'000u);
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
