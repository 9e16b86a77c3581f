/*
 * Drives PatcherUpdater against a local HTTPS server that hands out signed and unsigned ELF
 * images. It covers the version decision in checkAndApply, the download through the product's
 * asset fetch, the format, version, signature and pin checks in downloadAndVerify, and the helper
 * step. In SetUp, the running executable is signed by key_ at 1.4.8.0. Most cases end by checking
 * that only that untouched executable is left, so staged downloads and helper scripts must be
 * removed on every failure path. LogLines compares log lines per level.
 */
#include "update/patcher_updater.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <stop_token>
#include <string>
#include <thread>

#include "patch/asset_fetch.h"
#include "platform/crypto.h"
#include "remote/release_signature.h"
#include "support/https_test_server.h"
#include "update/update_test_support.h"

namespace quenra::update {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ElfImage;
using test::LogLines;
using test::TestKey;

// The object name requested from the CDN for this system; served bodies are registered under this
// path.
constexpr char kObjectPath[] = "/QuenraPatcher.linux-x86_64";

// An otherwise default image whose version note holds the given version.
Bytes buildOf(platform::FileVersion version) { return ElfImage{.version = version}.build(); }

class PatcherUpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        // Signed by key_, so an unsigned download is refused by default, as the bad-answer table
        // shows.
        runningImage_ = key_.sign(buildOf({1, 4, 8, 0}));
        test::writeBytes(running_, runningImage_);
    }

    PatcherUpdaterSettings settings() {
        PatcherUpdaterSettings settings;
        settings.executablePath = running_;
        settings.fallbackDirectory = test::makeTempFolder("fallback");
        // The process ID 4242 appears in both staged file names.
        settings.processId = 4242;
        // Each object name becomes a path on the test server, so QuenraPatcher.linux-x86_64 is
        // fetched from that server's /QuenraPatcher.linux-x86_64.
        settings.cdnUrlFor = [this](std::string_view object) { return server_.url("/" + std::string(object)); };
        // The product's asset fetch, with no pause between attempts and no system proxy.
        settings.fetch = [](const std::string& url, const fs::path& destination, std::stop_token stop,
                            std::int64_t budgetMs) {
            // The fetch caps every download at kMaximumPatcherBytes, whatever
            // maximumExecutableBytes the settings hold.
            return patch::fetchAsset(
                url, destination, stop, budgetMs, kMaximumPatcherBytes,
                {.retryDelay = [](int) -> std::uint64_t { return 0; },
                 .proxyLookup = [](const std::string&) -> std::optional<std::string> { return {}; }});
        };
        settings.publicKeyHex = key_.publicHex;
        // Tests in this file never let a helper run: it would swap the files under their feet.
        settings.helperShell = "/nonexistent/sh";
        return settings;
    }

    // The image bytes go out unchanged as the response body, registered again under the same path
    // on each call.
    void serve(const Bytes& image) { server_.serve(kObjectPath, {.body = test::textOf(image)}); }

    // Nothing in the install folder but the untouched running executable.
    void expectOnlyTheRunningExecutable() {
        // The listing must hold exactly one name, so any staged update, helper script or partial
        // file left behind fails the check.
        EXPECT_EQ(test::listing(install_), std::set<std::string>{"QuenraPatcher"});
        EXPECT_EQ(test::readBytes(running_), runningImage_);
    }

    test::HttpsTestServer server_;
    TestKey key_ = TestKey::generate();
    // The folder name carries spaces and parentheses, so every path the updater builds has them
    // too.
    fs::path install_ = test::makeTempFolder("install") / "Quenra (Test) Install";
    fs::path running_ = install_ / "QuenraPatcher";
    Bytes runningImage_;
};

TEST_F(PatcherUpdaterTest, StagedFilesLieBesideTheExecutableAndConstructionWritesNothing) {
    PatcherUpdater updater(settings());
    // A staged name is a dot, the executable name, .update. and the process ID, in the
    // executable's own folder; the helper adds .sh.
    EXPECT_EQ(updater.updateExecutablePath(), install_ / ".QuenraPatcher.update.4242");
    EXPECT_EQ(updater.helperScriptPath(), install_ / ".QuenraPatcher.update.4242.sh");
    expectOnlyTheRunningExecutable();

    PatcherUpdaterSettings withoutExecutable = settings();
    // Without an executable path both names move to the fallback folder, and writing the helper
    // then fails without creating anything there.
    withoutExecutable.executablePath.clear();
    const fs::path fallback = withoutExecutable.fallbackDirectory;
    PatcherUpdater fallbackUpdater(withoutExecutable);
    EXPECT_EQ(fallbackUpdater.updateExecutablePath(), fallback / ".QuenraPatcher.update.4242");
    EXPECT_EQ(fallbackUpdater.helperScriptPath(), fallback / ".QuenraPatcher.update.4242.sh");
    EXPECT_FALSE(fallbackUpdater.writeReplacementHelper());
    EXPECT_TRUE(fs::is_empty(fallback));
}

struct DecisionCase {
    std::string remote;
    std::vector<std::string> warnings;
};

TEST_F(PatcherUpdaterTest, NoUpdateForEqualOlderOrMalformedRemoteVersions) {
    // A newer 1.5 build is on offer for every row, so the zero request count at the end shows that
    // no row fetched it.
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    // Equal, older and equal-with-trailing-zero versions pass silently, while text with a
    // non-numeric part, no text, or five components logs one warning.
    const DecisionCase cases[] = {
        {"1.4.8", {}},
        {"1.4.7", {}},
        {"1.4.8.0", {}},
        {"0.1", {}},
        {"2.0-beta", {"Ignoring malformed remote patcher version '2.0-beta'"}},
        {"", {"Ignoring malformed remote patcher version ''"}},
        {"1.4.8.0.1", {"Ignoring malformed remote patcher version '1.4.8.0.1'"}},
    };
    for (const auto& [remote, warnings] : cases) {
        // A new updater and log capture per row keep the rows independent.
        PatcherUpdater updater(settings());
        LogLines log;
        EXPECT_EQ(updater.checkAndApply("1.4.8", remote, {}), UpdateOutcome::NoUpdate) << remote;
        EXPECT_EQ(log.at("WARN"), warnings) << remote;
        EXPECT_TRUE(log.at("INFO").empty()) << remote;
        EXPECT_TRUE(log.at("ERROR").empty()) << remote;
    }
    EXPECT_EQ(server_.requestCount(kObjectPath), 0u);
    expectOnlyTheRunningExecutable();
}

struct PolicyCase {
    std::string name;
    bool runningSigned;
    enum { Signed, Unsigned, Tampered, OtherKey } download;
    bool accepted;
    std::string level;
    std::string message;
    bool keyCompiledIn = true;
};

TEST_F(PatcherUpdaterTest, SignaturePolicyRowByRow) {
    const TestKey otherKey = TestKey::generate();
    const Bytes newBuild = buildOf({1, 5, 0, 0});
    Bytes tampered = key_.sign(newBuild);
    // Flipping one bit at byte 1000 keeps the image passing every other check, as the single
    // signature error per row shows.
    tampered[1000] ^= 0x20;
    // With no key compiled in, an unsigned download is accepted only when the running patcher is
    // unsigned too. A signed download after an unsigned running patcher is accepted.
    const PolicyCase cases[] = {
        {"signed after signed", true, PolicyCase::Signed, true, "INFO",
         "Downloaded patcher has a valid Ed25519 signature"},
        {"signed after unsigned", false, PolicyCase::Signed, true, "INFO",
         "Downloaded patcher is signed; future updates will require a valid Ed25519 signature"},
        {"unsigned after unsigned, no key compiled in", false, PolicyCase::Unsigned, true, "WARN",
         "Downloaded patcher is unsigned; accepted for legacy release compatibility", false},
        {"unsigned after unsigned, key compiled in", false, PolicyCase::Unsigned, false, "ERROR",
         "Unsigned patcher update rejected: this build requires a valid Ed25519 signature"},
        {"unsigned after signed", true, PolicyCase::Unsigned, false, "ERROR",
         "Unsigned patcher update rejected by signed installation"},
        {"tampered after signed", true, PolicyCase::Tampered, false, "ERROR",
         "Downloaded patcher has an invalid Ed25519 signature"},
        {"tampered after unsigned", false, PolicyCase::Tampered, false, "ERROR",
         "Downloaded patcher has an invalid Ed25519 signature"},
        {"foreign key after signed", true, PolicyCase::OtherKey, false, "ERROR",
         "Downloaded patcher has an invalid Ed25519 signature"},
    };
    for (const PolicyCase& row : cases) {
        // Each row rewrites the running executable, signed or not, before the updater reads it.
        runningImage_ = row.runningSigned ? key_.sign(buildOf({1, 4, 8, 0})) : buildOf({1, 4, 8, 0});
        test::writeBytes(running_, runningImage_);
        switch (row.download) {
            case PolicyCase::Signed:
                serve(key_.sign(newBuild));
                break;
            case PolicyCase::Unsigned:
                serve(newBuild);
                break;
            case PolicyCase::Tampered:
                serve(tampered);
                break;
            case PolicyCase::OtherKey:
                serve(otherKey.sign(newBuild));
                break;
        }
        auto rowSettings = settings();
        // Clearing the public key stands for a build with no update key; only the legacy row does
        // this.
        if (!row.keyCompiledIn) rowSettings.publicKeyHex.clear();
        PatcherUpdater updater(std::move(rowSettings));
        LogLines log;
        EXPECT_EQ(updater.downloadAndVerify("1.5", {}), row.accepted) << row.name;
        EXPECT_EQ(log.at(row.level), std::vector<std::string>{row.message}) << row.name;
        // The staged file exists exactly when the download was accepted, so every refusal removes
        // it.
        EXPECT_EQ(fs::exists(updater.updateExecutablePath()), row.accepted) << row.name;
        // Each refusal of this table is for the signature, which the card then names.
        EXPECT_EQ(updater.signatureRefusal(), row.accepted ? SignatureRefusal::None : SignatureRefusal::Untrusted)
            << row.name;
        if (row.accepted) {
            // An accepted file must be executable by its owner; it is then removed so the final
            // check still sees only the running patcher.
            const fs::perms mode = fs::status(updater.updateExecutablePath()).permissions();
            EXPECT_NE(mode & fs::perms::owner_exec, fs::perms::none) << row.name;
            fs::remove(updater.updateExecutablePath());
        }
        expectOnlyTheRunningExecutable();
    }
}

// A patcher built with release keys: the signed release must pin the exact bytes, and nothing
// unsigned is ever accepted, with or without an update key.
TEST_F(PatcherUpdaterTest, ReleaseKeyedBuildInstallsOnlyThePinnedBuild) {
    const Bytes signedBuild = key_.sign(buildOf({1, 5, 0, 0}));
    const Bytes unsignedBuild = buildOf({1, 5, 0, 0});
    // A pin is the byte size plus the hex text of the SHA-256 digest.
    auto pinOf = [](const Bytes& bytes) {
        const auto digest = platform::sha256Of(bytes);
        return remote::PinnedFile{bytes.size(), remote::hexText(digest->data(), digest->size())};
    };
    // One extra zero byte changes both size and digest, so this pin can never fit the served file.
    Bytes otherBytes = signedBuild;
    otherBytes.push_back(0);
    struct Row {
        const char* name;
        Bytes served;
        std::optional<remote::PinnedFile> pin;
        bool keyCompiledIn;
        bool accepted;
        std::string error;  // the ERROR line's start; empty when accepted
    };
    // The last two rows show the order of checks: an unsigned, unpinned download fails on the
    // missing pin before its signature is judged, while a pinned unsigned one fails on the
    // signature.
    const Row rows[] = {
        {"signed and pinned", signedBuild, pinOf(signedBuild), true, true, ""},
        {"signed, no pin in the release", signedBuild, std::nullopt, true, false,
         "Patcher update refused: the signed release pins no build named QuenraPatcher.linux-x86_64"},
        {"signed, pin of other bytes", signedBuild, pinOf(otherBytes), true, false,
         "Patcher update refused: the downloaded QuenraPatcher.linux-x86_64"},
        {"unsigned and pinned, no update key", unsignedBuild, pinOf(unsignedBuild), false, false,
         "Unsigned patcher update rejected: this build requires a valid Ed25519 signature"},
        {"unsigned, unpinned, no update key", unsignedBuild, std::nullopt, false, false,
         "Patcher update refused: the signed release pins no build"},
    };
    runningImage_ = buildOf({1, 4, 8, 0});  // an unsigned running patcher: the pin is all that guards it
    test::writeBytes(running_, runningImage_);
    for (const Row& row : rows) {
        serve(row.served);
        auto rowSettings = settings();
        if (!row.keyCompiledIn) rowSettings.publicKeyHex.clear();
        // Every row requires a signed release and takes its pin, or none, from the row.
        rowSettings.requireSignedRelease = true;
        rowSettings.releasePin = row.pin;
        PatcherUpdater updater(std::move(rowSettings));
        LogLines log;
        EXPECT_EQ(updater.downloadAndVerify("1.5", {}), row.accepted) << row.name;
        // Each refusal logs exactly one ERROR line, compared only by its start because the full
        // text runs on.
        const std::vector<std::string> errors = log.at("ERROR");
        if (row.accepted) {
            EXPECT_TRUE(errors.empty()) << row.name;
            fs::remove(updater.updateExecutablePath());
        } else {
            // ASSERT ends the whole test on a wrong count, leaving later rows unchecked.
            ASSERT_EQ(errors.size(), 1u) << row.name;
            EXPECT_TRUE(errors.front().starts_with(row.error)) << row.name << ": " << errors.front();
        }
        expectOnlyTheRunningExecutable();
    }
}

TEST_F(PatcherUpdaterTest, RefusesWhenTheRunningExecutableIsInvalidOrUnreadable) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    // The signed running image gets one bit flipped at byte 200 and is written back before the
    // updater reads it.
    runningImage_[200] ^= 0x01;  // the running patcher's own signature no longer verifies
    test::writeBytes(running_, runningImage_);
    {
        PatcherUpdater updater(settings());
        LogLines log;
        EXPECT_FALSE(updater.downloadAndVerify("1.5", {}));
        EXPECT_EQ(log.at("ERROR"),
                  std::vector<std::string>{"Current patcher signature is invalid; refusing self-update"});
        EXPECT_EQ(updater.signatureRefusal(), SignatureRefusal::Untrusted);
        expectOnlyTheRunningExecutable();
    }
    {
        PatcherUpdaterSettings unreadable = settings();
        // An executable that cannot be read is treated like an invalid signature, with the same
        // message and refusal.
        unreadable.executablePath = install_ / "missing";
        PatcherUpdater updater(unreadable);
        LogLines log;
        EXPECT_FALSE(updater.downloadAndVerify("1.5", {}));
        EXPECT_EQ(log.at("ERROR"),
                  std::vector<std::string>{"Current patcher signature is invalid; refusing self-update"});
        EXPECT_EQ(updater.signatureRefusal(), SignatureRefusal::Untrusted);
        expectOnlyTheRunningExecutable();
    }
}

struct BadAnswerCase {
    std::string name;
    test::TestResponse response;
    std::vector<std::string> errors;
};

TEST_F(PatcherUpdaterTest, BadCdnAnswersNeverReachTheHelperAndLeaveOnlyTheRunningPatcher) {
    // Every refusal ends with this generic line, after a specific error for any check that failed.
    const std::string failed = "Patcher update download or validation failed";
    const Bytes good = key_.sign(buildOf({1, 5, 0, 0}));
    Bytes tampered = good;
    tampered[5000] ^= 0x01;
    // Transport failures (404, a body cut after 40000 bytes, an empty body) log only the generic
    // line. The other rows first log the check that failed: format, version or signature.
    const BadAnswerCase cases[] = {
        {"not found", {.status = 404}, {failed}},
        {"truncated", {.body = test::textOf(good), .cutAfter = 40000}, {failed}},
        {"empty", {.body = ""}, {failed}},
        {"short",
         {.body = test::textOf(key_.sign(ElfImage{.size = 65535 - 80, .version = {1, 5, 0, 0}}.build()))},
         {"Downloaded patcher is not a valid x64 executable", failed}},
        {"oversized",
         {.body = test::textOf(key_.sign(ElfImage{.size = 300000, .version = {1, 5, 0, 0}}.build()))},
         {"Downloaded patcher is not a valid x64 executable", failed}},
        {"web page",
         {.body = "<html>" + std::string(70000, ' ') + "</html>"},
         {"Downloaded patcher is not a valid x64 executable", failed}},
        {"32-bit",
         {.body = test::textOf(key_.sign(ElfImage{.elfClass = 1, .machine = 3}.build()))},
         {"Downloaded patcher is not a valid x64 executable", failed}},
        {"AArch64",
         {.body = test::textOf(key_.sign(ElfImage{.machine = 183}.build()))},
         {"Downloaded patcher is not a valid x64 executable", failed}},
        {"wrong version",
         {.body = test::textOf(key_.sign(buildOf({1, 5, 0, 1})))},
         {"Downloaded patcher file version does not match remote configuration", failed}},
        {"no version",
         {.body = test::textOf(key_.sign(ElfImage{.withNote = false}.build()))},
         {"Downloaded patcher file version does not match remote configuration", failed}},
        {"unsigned after signed",
         {.body = test::textOf(buildOf({1, 5, 0, 0}))},
         {"Unsigned patcher update rejected by signed installation", failed}},
        {"tampered", {.body = test::textOf(tampered)}, {"Downloaded patcher has an invalid Ed25519 signature", failed}},
    };
    for (const auto& [name, response, errors] : cases) {
        server_.serve(kObjectPath, response);
        PatcherUpdaterSettings limited = settings();
        // The 300000-byte row is above this 200000-byte limit, so it is refused as not a valid
        // executable.
        limited.maximumExecutableBytes = 200000;
        PatcherUpdater updater(limited);
        LogLines log;
        EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", {}), UpdateOutcome::UpdateFailed) << name;
        EXPECT_EQ(log.at("ERROR"), errors) << name;
        // The request line is the only INFO line; nothing is logged about a completed download.
        EXPECT_EQ(log.at("INFO"), std::vector<std::string>{"Patcher update requested: 1.4.8 -> 1.5"}) << name;
        expectOnlyTheRunningExecutable();
    }
}

TEST_F(PatcherUpdaterTest, DownloadsTheObjectOfThisSystemWithoutQuery) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    PatcherUpdater updater(settings());
    ASSERT_TRUE(updater.downloadAndVerify("1.5", {}));
    // A single request whose target equals the object path exactly, with no query string; the
    // staged file holds the served bytes unchanged.
    const auto requests = server_.requestsFor(kObjectPath);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, kObjectPath);
    EXPECT_EQ(test::readBytes(updater.updateExecutablePath()), key_.sign(buildOf({1, 5, 0, 0})));
}

TEST_F(PatcherUpdaterTest, AnEmptyUrlFailsTheDownload) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    PatcherUpdaterSettings refused = settings();
    // An empty URL must fail before any request reaches the server.
    refused.cdnUrlFor = [](std::string_view) { return std::string(); };
    PatcherUpdater updater(refused);
    EXPECT_FALSE(updater.downloadAndVerify("1.5", {}));
    EXPECT_EQ(server_.requestCount(kObjectPath), 0u);
    expectOnlyTheRunningExecutable();
}

TEST_F(PatcherUpdaterTest, ClosingTheWindowDuringTheDownloadCancelsAndLeavesNoPartialFile) {
    const Bytes good = key_.sign(buildOf({1, 5, 0, 0}));
    // 1024 bytes every 50 ms keeps the download running long enough for the closer to act
    // mid-transfer.
    server_.serve(kObjectPath,
                  {.body = test::textOf(good), .dripBytes = 1024, .dripPause = std::chrono::milliseconds(50)});
    PatcherUpdater updater(settings());
    std::stop_source stop;
    // The "window" closes once part of the file has arrived.
    std::jthread closer([&](std::stop_token ownStop) {
        test::eventually([&] {
            std::error_code error;
            const auto size = fs::file_size(updater.updateExecutablePath(), error);
            return ownStop.stop_requested() || (!error && size > 0);
        });
        stop.request_stop();
    });
    LogLines log;
    // Cancellation is a failed outcome logged at INFO rather than as an error, and the partial
    // file is removed.
    EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", stop.get_token()), UpdateOutcome::UpdateFailed);
    // Joined before the log checks, so the closer is done with updater and stop.
    closer.join();
    EXPECT_EQ(log.at("INFO"),
              (std::vector<std::string>{"Patcher update requested: 1.4.8 -> 1.5", "Patcher update cancelled"}));
    EXPECT_TRUE(log.at("ERROR").empty());
    expectOnlyTheRunningExecutable();
}

TEST_F(PatcherUpdaterTest, StopBeforeTheDownloadFailsWithoutFetching) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    PatcherUpdater updater(settings());
    std::stop_source stop;
    // Stop is requested before the call, so nothing is fetched and only the request line is
    // logged.
    stop.request_stop();
    LogLines log;
    EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", stop.get_token()), UpdateOutcome::UpdateFailed);
    EXPECT_EQ(log.at("INFO"), std::vector<std::string>{"Patcher update requested: 1.4.8 -> 1.5"});
    EXPECT_TRUE(log.at("ERROR").empty());
    EXPECT_EQ(server_.requestCount(kObjectPath), 0u);
    expectOnlyTheRunningExecutable();
}

TEST_F(PatcherUpdaterTest, StopAfterTheDownloadRemovesTheDownload) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    PatcherUpdaterSettings stopping = settings();
    std::stop_source stop;
    // Wraps the original fetch, so the download completes and the stop arrives just after it.
    const FetchFunction fetch = stopping.fetch;
    stopping.fetch = [&](const std::string& url, const fs::path& destination, std::stop_token token,
                         std::int64_t budget) {
        const bool fetched = fetch(url, destination, token, budget);
        stop.request_stop();  // the window closes right after the download
        return fetched;
    };
    PatcherUpdater updater(stopping);
    LogLines log;
    // Even a complete, valid download is discarded when stop follows it, and no ERROR line is
    // written.
    EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", stop.get_token()), UpdateOutcome::UpdateFailed);
    EXPECT_TRUE(log.at("ERROR").empty());
    expectOnlyTheRunningExecutable();
}

TEST_F(PatcherUpdaterTest, HelperThatCannotBeWrittenRemovesTheDownload) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    PatcherUpdater updater(settings());
    // A folder at the script path stops the helper from being written; that folder stays behind,
    // so this test checks only that the download is gone.
    fs::create_directory(updater.helperScriptPath());  // something in the way of the script
    LogLines log;
    EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", {}), UpdateOutcome::UpdateFailed);
    EXPECT_EQ(log.at("ERROR"), std::vector<std::string>{"Patcher replacement helper could not be written"});
    EXPECT_FALSE(fs::exists(updater.updateExecutablePath()));
}

TEST_F(PatcherUpdaterTest, HelperThatCannotBeStartedRemovesScriptAndDownload) {
    serve(key_.sign(buildOf({1, 5, 0, 0})));
    {
        PatcherUpdater updater(settings());
        LogLines log;
        EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", {}), UpdateOutcome::UpdateFailed);
        // execve fails with errno 2 because the shell path from settings() does not exist; the
        // updater then reports the start failure and removes script and download.
        EXPECT_EQ(log.at("ERROR"),
                  (std::vector<std::string>{"execve(update helper) failed: 2 (No such file or directory)",
                                            "Patcher replacement helper could not be started"}));
        expectOnlyTheRunningExecutable();
    }
    {
        PatcherUpdaterSettings noShell = settings();
        // With an empty shell path no execve is attempted, so only the start failure is logged.
        noShell.helperShell.clear();
        PatcherUpdater updater(noShell);
        LogLines log;
        EXPECT_EQ(updater.checkAndApply("1.4.8", "1.5", {}), UpdateOutcome::UpdateFailed);
        EXPECT_EQ(log.at("ERROR"), std::vector<std::string>{"Patcher replacement helper could not be started"});
        expectOnlyTheRunningExecutable();
    }
}

}  // namespace
}  // namespace quenra::update
