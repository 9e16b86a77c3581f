// The real patcher against a real CDN: first start, second start, failures of the network and of
// trust, repairs, resumed downloads, closing early, and a second instance.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "e2e/patcher_fixture.h"
#include "platform/instance_lock.h"
#include "support/child_process.h"
#include "support/test_ca.h"
#include "util/fnv1a.h"

// Used by the publish test below, which passes this process's whole environment on to the
// publisher it starts with execve.
extern char** environ;

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;


// The game folder starts with only the patcher, so this run must download every build file and
// show the pinned article from news.json. It must then wait for the play click before it starts
// the game.
TEST_F(PatcherEndToEnd, FirstStartPatchesEverythingAndLaunchesTheGame) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher();
    const auto window = waitForWindow("^Quenra Patcher");
    ASSERT_TRUE(window) << output(patcher);
    ASSERT_TRUE(waitForGameToMatchBuild()) << gameMatchesBuild() << "\n" << log();
    ASSERT_TRUE(waitForLog("News panel updated with 1 pinned API article(s)", 30s)) << log();
    // Gives the window time to draw its final state; the checks above only prove that files and
    // log lines were written.
    std::this_thread::sleep_for(1s);
    saveScreenshot("e2e-complete-run.png");

    // The play button is enabled once the run is complete; a click starts the game and ends the run.
    for (int attempt = 0; attempt < 60 && !fs::exists(game / "started.txt"); ++attempt) {
        // Clicks repeat up to 60 times, half a second apart, because the button may still be
        // disabled right after the files match. The loop stops as soon as game.sh has written
        // started.txt.
        clickInWindow(*window, kPlayButtonX, kPlayButtonY);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(waitForExit(patcher), 0) << output(patcher);
    EXPECT_NE(log().find("Successfully launched 1 game instance(s)"), std::string::npos) << log();
    // started.txt is written by game.sh, a separate process that may still be finishing after the
    // patcher has exited.
    std::this_thread::sleep_for(500ms);
    // game.sh prints one argument per line, so this shows the configured argument string split
    // into three, with the quoted realm name kept as a single argument.
    EXPECT_EQ(readFile(game / "started.txt"), "--realm\nEmber Vale\n-x\n");
    EXPECT_NE(log().find("Patcher exiting with code 0"), std::string::npos);
}

// After a complete first run, a second start must still load the remote manifest. It must request
// neither manifest files nor objects, since everything on disk already matches.
TEST_F(PatcherEndToEnd, SecondStartFindsEverythingCurrent) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto first = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0);

    // Only the second start's requests may be in the log checked below.
    nginx->clearAccessLog();
    auto second = startPatcher();
    ASSERT_TRUE(waitForLog("Remote manifest loaded", 60s)) << log();
    // Gives the second run time after the manifest line to issue any download it would make, so an
    // empty log means none was needed.
    std::this_thread::sleep_for(3s);
    requestClose(second);
    EXPECT_EQ(waitForExit(second), 0);
    for (const auto& line : nginx->accessLog()) {
        EXPECT_EQ(line.find("GET /manifest/"), std::string::npos) << line;
        EXPECT_EQ(line.find("GET /objects/"), std::string::npos) << line;
    }
    EXPECT_TRUE(gameMatchesBuild());
}

TEST_F(PatcherEndToEnd, LaterStartsTrustTheRecordAndAKilledRunForcesAFullVerification) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    // Each start reads its own log: a summary line left by the start before must not count.
    auto startWithFreshLog = [this] {
        fs::remove(state / "QuenraPatcher" / "patcher.log");
        return startPatcher();
    };
    // The first start downloads. The second hashes what was downloaded and records it, once those
    // files are older than the settle time.
    auto first = startWithFreshLog();
    ASSERT_TRUE(waitForLog("Patch run summary", 90s)) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0) << output(first);
    // Lets the downloaded files age past the settle time named above so the second start records
    // them. With a shorter wait the third start would hash them again and the zero counts below
    // would fail.
    std::this_thread::sleep_for(2500ms);
    auto second = startWithFreshLog();
    ASSERT_TRUE(waitForLog("Patch run summary", 60s)) << log();
    requestClose(second);
    ASSERT_EQ(waitForExit(second), 0) << output(second);

    auto third = startWithFreshLog();
    ASSERT_TRUE(waitForLog("Patch run summary", 60s)) << log();
    // The third start finds every file in the record, so none is hashed and nothing is downloaded.
    EXPECT_NE(log().find("checked (0 hashed, "), std::string::npos) << log();
    EXPECT_NE(log().find(", 0 byte(s) hashed; 0 file(s) downloaded"), std::string::npos) << log();
    // Killed: the next start cannot know what happened to the files and hashes them all.
    ::kill(third.pid, SIGKILL);
    // Only reaps the killed patcher; its result, 128 plus SIGKILL, is not checked.
    waitForExit(third);

    auto fourth = startWithFreshLog();
    ASSERT_TRUE(waitForLog("Patch run summary", 60s)) << log();
    EXPECT_NE(log().find("Full verification of the game files: the previous patch run did not end cleanly"),
              std::string::npos)
        << log();
    // After the unclean end no file is taken from the record, so every file is hashed again.
    EXPECT_NE(log().find(", 0 trusted from the record of verified files)"), std::string::npos) << log();
    requestClose(fourth);
    EXPECT_EQ(waitForExit(fourth), 0) << output(fourth);
    EXPECT_TRUE(gameMatchesBuild());
}

TEST_F(PatcherEndToEnd, APatcherStartedDuringAPublishInstallsOneWholeRelease) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    // The next build, published up to its switch and held there: objects and manifest are on the
    // CDN, config.json still names the release before.
    const fs::path next = root / "build-next";
    // The next release is a copy of the current build, so it differs only in readme.txt and the
    // added data file.
    fs::copy(build, next, fs::copy_options::recursive);
    std::ofstream(next / "readme.txt", std::ios::trunc) << "the next release";
    std::ofstream(next / "data" / "added.bin") << "added in the next release";
    std::vector<std::string> arguments = {PatcherEndToEnd::cdnTool().string(), "publish", next.string(), cdn.string(),
                                          "--progress", "none"};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables;
    // Every inherited variable is kept; only the stop variable is added.
    for (char** entry = environ; *entry; ++entry) variables.emplace_back(*entry);
    // This variable is expected to halt the publisher at its flushed step; the WUNTRACED wait and
    // WIFSTOPPED check below confirm it did stop rather than exit.
    variables.push_back("QUENRA_CDN_STOP_AT_STEP=flushed");
    std::vector<char*> envp;
    for (std::string& variable : variables) envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Forked by hand so the test holds the publisher's pid, can see it stop, and can resume it
    // with SIGCONT once the patcher has run.
    const pid_t publisher = fork();
    if (publisher == 0) {
        execve(argv[0], argv.data(), envp.data());
        // Reached only if execve fails; the child then exits with 127 instead of stopping, and the
        // WIFSTOPPED assertion fails.
        _exit(127);
    }
    ASSERT_GT(publisher, 0);
    int status = 0;
    ASSERT_EQ(waitpid(publisher, &status, WUNTRACED), publisher);
    ASSERT_TRUE(WIFSTOPPED(status));

    // While the publisher is held, build still points at the old folder, so this patcher must
    // install exactly the old release, without added.bin.
    auto during = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << gameMatchesBuild() << "\n" << log();
    requestClose(during);
    EXPECT_EQ(waitForExit(during), 0);
    EXPECT_FALSE(fs::exists(game / "data" / "added.bin"));

    // Lets the publisher finish; it must then exit normally with 0.
    kill(publisher, SIGCONT);
    ASSERT_EQ(waitpid(publisher, &status, 0), publisher);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // From here the game is compared with the next release, which the start after the switch must
    // install whole.
    build = next;
    auto after = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << gameMatchesBuild() << "\n" << log();
    requestClose(after);
    EXPECT_EQ(waitForExit(after), 0);
}

TEST_F(PatcherEndToEnd, CdnDownWithoutProofOfAnInstalledReleaseFailsOnTheManifest) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto first = startPatcher();
    ASSERT_TRUE(waitForLog("Remote manifest loaded", 60s)) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0);
    // From here any request to the CDN fails.
    stopCdn();
    // Whether or not the first run got to the end, nothing proves a complete release now.
    fs::remove(cache / "QuenraPatcher" / "installed-release.json");

    // The cached configuration still loads, but no manifest can be fetched and no record proves an
    // installed release, so the patcher must exit with 1 and show the manifest message.
    auto second = startPatcher();
    EXPECT_EQ(waitForExit(second), 1) << output(second);
    const auto text = log();
    EXPECT_NE(text.find("Startup is using the last known good cached configuration"), std::string::npos) << text;
    EXPECT_NE(text.find("[FATAL]"), std::string::npos);
    EXPECT_NE(output(second).find("The update manifest is unavailable or invalid."), std::string::npos)
        << output(second);
}

TEST_F(PatcherEndToEnd, CdnDownAfterACompleteInstallPlaysTheInstalledRelease) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto first = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    const fs::path record = cache / "QuenraPatcher" / "installed-release.json";
    // The record may appear after the files already match, so the test polls for it, 300 times 100
    // ms, at most 30 seconds, before closing.
    for (int wait = 0; wait < 300 && !fs::exists(record); ++wait) std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(fs::exists(record)) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0);
    stopCdn();

    // With the CDN down but the record present, the patcher must still open its window, report the
    // server unreachable, and let the play button start the game.
    auto second = startPatcher();
    const auto window = waitForWindow("^Quenra Patcher");
    ASSERT_TRUE(window) << output(second);
    ASSERT_TRUE(waitForLog("is installed complete and stays playable", 60s)) << log();
    ASSERT_TRUE(waitForLog("The card tells the player: Update server unreachable", 30s)) << log();
    std::this_thread::sleep_for(1s);
    saveScreenshot("e2e-offline-play.png");
    for (int attempt = 0; attempt < 60 && !fs::exists(game / "started.txt"); ++attempt) {
        clickInWindow(*window, kPlayButtonX, kPlayButtonY);
        std::this_thread::sleep_for(500ms);
    }
    EXPECT_EQ(waitForExit(second), 0) << output(second);
    EXPECT_EQ(readFile(game / "started.txt"), "--realm\nEmber Vale\n-x\n");
    EXPECT_TRUE(gameMatchesBuild());
}

// No CDN is started and the cache is empty, so the configuration cannot load: the patcher exits
// with 1 and shows the connection message.
TEST_F(PatcherEndToEnd, CdnDownWithoutCacheShowsTheConfigurationMessage) {
    auto patcher = startPatcher();
    EXPECT_EQ(waitForExit(patcher), 1);
    EXPECT_NE(output(patcher).find("Unable to load the configuration. Check your Internet connection and try again."),
              std::string::npos)
        << output(patcher);
}

TEST_F(PatcherEndToEnd, UntrustedServerCertificateShowsTheTrustMessage) {
    // The served certificate is not covered by the CA bundle that startPatcher passes through
    // SSL_CERT_FILE, so the patcher must refuse the connection and exit with 1.
    const auto untrusted = TestCa::makeUntrustedServerCertificate();
    nginx->useCertificate(untrusted.certificatePem, untrusted.privateKeyPem);
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher();
    EXPECT_EQ(waitForExit(patcher), 1);
    EXPECT_NE(output(patcher).find("does not trust the secure connection to the update server"), std::string::npos)
        << output(patcher);
}

// After an install, the test plants a file the build does not list in the managed data folder and
// overwrites readme.txt. The second start must restore the readme and delete the stray file.
TEST_F(PatcherEndToEnd, UnlistedFilesGoAndCorruptedFilesAreRepaired) {
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto first = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    requestClose(first);
    ASSERT_EQ(waitForExit(first), 0);

    std::ofstream(game / "data" / "unlisted.bin") << "not part of the build";
    std::ofstream(game / "readme.txt") << "corrupted!";
    auto second = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    // The deletion may come after the contents already match, so the test waits up to 30 seconds
    // for the unlisted file to go.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (fs::exists(game / "data" / "unlisted.bin") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_FALSE(fs::exists(game / "data" / "unlisted.bin"));
    requestClose(second);
    EXPECT_EQ(waitForExit(second), 0);
}

TEST_F(PatcherEndToEnd, PartialDownloadOfAnEarlierRunIsResumed) {
    // What a killed run leaves: the first megabyte of data/pack1.bin under its partial name.
    const auto config = nlohmann::json::parse(readFile(cdn / "config.json"));
    // config.json names the manifest file; the files entry for pack1.bin gives its content hash as
    // a decimal string and the object path on the CDN.
    const auto manifest = nlohmann::json::parse(readFile(cdn / config["manifest_file"].get<std::string>()));
    std::uint64_t hash = 0;
    std::string object;
    for (const auto& file : manifest["files"]) {
        if (file["path"] == "manifest/data/pack1.bin") {
            hash = std::stoull(file["hash"].get<std::string>());
            object = file["object"].get<std::string>();
        }
    }
    // A zero hash means no entry matched, and the partial name built below would then be wrong.
    ASSERT_NE(hash, 0u);
    const auto target = fs::weakly_canonical(game / "data" / "pack1.bin");
    // The name joins the 64-bit FNV-1a hash of the canonical target path and the file's content
    // hash, each as 16 hex digits; the test relies on the patcher building the same name for this
    // target.
    const auto partial = cache / "QuenraPatcher" /
                         fmt::format("tmp_{:016x}_{:016x}", util::fnv1a64(std::string_view(target.native())), hash);
    fs::create_directories(partial.parent_path());
    // 1 << 20 is 1 048 576 bytes, so a resumed download asks the server for bytes=1048576-, the
    // exact log line looked for below.
    std::ofstream(partial, std::ios::binary) << readFile(build / "data" / "pack1.bin").substr(0, 1 << 20);

    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    requestClose(patcher);
    EXPECT_EQ(waitForExit(patcher), 0);
    bool resumed = false;
    for (const auto& line : nginx->accessLog()) {
        if (line == "GET /" + object + " 206 bytes=1048576-") resumed = true;
    }
    // On failure the whole access log is printed to show which ranges were requested.
    EXPECT_TRUE(resumed) << fmt::format("{}", fmt::join(nginx->accessLog(), "\n"));
}

TEST_F(PatcherEndToEnd, ClosingWhileTheConfigurationLoadsEndsQuietly) {
    // No CDN: loading takes its retries, long enough to close the window meanwhile.
    auto patcher = startPatcher();
    ASSERT_TRUE(waitForWindow("^Quenra Patcher")) << output(patcher);
    requestClose(patcher);
    EXPECT_EQ(waitForExit(patcher), 0);
    // Closing during the load must not be reported as a failure: neither the configuration message
    // nor a fatal log line may appear.
    EXPECT_EQ(output(patcher).find("Unable to load the configuration"), std::string::npos) << output(patcher);
    EXPECT_EQ(log().find("[FATAL]"), std::string::npos);
}

TEST_F(PatcherEndToEnd, SecondInstanceBringsTheFirstForward) {
    // Iconifying unmaps the window (what a window manager does; the test display has none, so the
    // test unmaps it itself): SDL then reports it as hidden and minimised, yet it must come back.
    struct Case {
        const char* name;
        bool minimised;
    };
    ASSERT_TRUE(startCdn()) << nginx->error();
    // The same steps run twice, once with the first window shown and once with it unmapped, each
    // round with fresh patchers.
    for (const Case& c : {Case{"shown", false}, Case{"minimised", true}}) {
        SCOPED_TRACE(c.name);
        // Each round reads only its own patchers' lines.
        fs::remove(state / "QuenraPatcher" / "patcher.log");
        auto first = startPatcher();
        // A visible window is awaited first, so the minimised round starts from a mapped window.
        const auto window = waitForVisibleWindow("^Quenra Patcher");
        ASSERT_TRUE(window) << output(first);
        ASSERT_TRUE(waitForLog("Remote manifest loaded", 60s));
        if (c.minimised) {
            // --sync returns only once the window is unmapped, so the visible search right after
            // must find nothing.
            ASSERT_EQ(runProgram("/usr/bin/xdotool", {"windowunmap", "--sync", *window}).exitCode, 0);
            ASSERT_FALSE(findVisibleWindow("^Quenra Patcher"));
            // The first patcher's event loop takes in the unmapping before the second one asks.
            std::this_thread::sleep_for(1s);
        }
        auto second = startPatcher();
        // The second patcher must hand over and exit with 0 within 20 seconds, without reporting
        // the first as closing. The first window must then be visible again, even after being
        // unmapped.
        EXPECT_EQ(waitForExit(second, 20s), 0) << output(second);
        EXPECT_NE(log().find("A patcher instance is already running"), std::string::npos);
        EXPECT_EQ(output(second).find("still closing"), std::string::npos) << output(second);
        EXPECT_TRUE(waitForVisibleWindow("^Quenra Patcher", 10s)) << output(first);
        requestClose(first);
        EXPECT_EQ(waitForExit(first), 0);
    }
}

TEST_F(PatcherEndToEnd, SecondStartWaitsForAnInstanceThatIsClosing) {
    // Another instance that holds the lock but shows no window, and ends three seconds later.
    int ready[2];
    // The pipe tells the parent when the child holds the lock, so the patcher below starts only
    // after the lock is taken.
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t closing = ::fork();
    if (closing == 0) {
        // The lock sits in the runtime folder that startPatcher gives the patcher as
        // XDG_RUNTIME_DIR, so the patcher meets this child as another instance.
        platform::InstanceLock lock(runtime / "QuenraPatcher.SingleInstance.v1.lock");
        lock.acquire(0ms);
        const char byte = 1;
        [[maybe_unused]] auto ignored = ::write(ready[1], &byte, 1);
        // The child keeps the lock for three seconds and then ends through _exit, running no
        // destructors.
        std::this_thread::sleep_for(3s);
        ::_exit(0);
    }
    char byte = 0;
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher();
    // The patcher must wait for the closing instance rather than hand over to it: its own window
    // appears within 30 seconds and the running-instance line never does.
    ASSERT_TRUE(waitForWindow("^Quenra Patcher", 30s)) << output(patcher);
    ::waitpid(closing, nullptr, 0);
    EXPECT_EQ(log().find("A patcher instance is already running"), std::string::npos);
    requestClose(patcher);
    EXPECT_EQ(waitForExit(patcher), 0);
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(PatcherEndToEnd, UnwritableInstallFolderRequestsElevation) {
    if (!canDropPrivileges()) GTEST_SKIP() << "needs root to run the patcher as an unprivileged user";
    // A stand-in for the authorisation prompt, found through the search path.
    const auto bin = root / "bin";
    fs::create_directories(bin);
    const auto record = root / "pkexec-arguments.txt";
    // The fake pkexec writes each argument on its own line into the record file and exits with 0.
    std::ofstream(bin / "pkexec") << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record.string() << "'\nexit 0\n";
    fs::permissions(bin / "pkexec", fs::perms::all);
    const passwd* nobody = ::getpwnam("nobody");
    // The folders the patcher writes, and root, which holds the record, go to nobody; the game
    // folder stays root's.
    for (const auto& folder : {state, cache, runtime, root}) {
        [[maybe_unused]] int ignored = ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid);
    }
    [[maybe_unused]] int ignored = ::chown(record.parent_path().c_str(), nobody->pw_uid, nobody->pw_gid);
    // The game folder stays root's, so the unprivileged patcher cannot write it.
    auto patcher = startPatcher({{"PATH", bin.string() + ":/usr/bin:/bin"}}, true);
    EXPECT_EQ(waitForExit(patcher, 60s), 0) << output(patcher);
    EXPECT_NE(log().find("Install directory is not writable; requesting elevation on demand"), std::string::npos)
        << output(patcher);
    const auto arguments = readFile(record);
    // The patcher must ask to rerun its own executable in the game folder with --elevated.
    EXPECT_NE(arguments.find((game / "QuenraPatcher").string() + "\n--elevated\n"), std::string::npos) << arguments;
}

}  // namespace
}  // namespace quenra::test

namespace quenra::test {
namespace {

// The process id of a running program started from `executable`, or 0.
int runningProcessOf(const std::filesystem::path& executable) {
    // Looks only at numeric entries of /proc and compares each exe link with the path exactly.
    // Entries whose link cannot be read, such as other users' processes or ones that just ended,
    // are skipped through the error code.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code error;
        const auto target = std::filesystem::read_symlink(entry.path() / "exe", error);
        if (!error && target == executable) return std::stoi(name);
    }
    return 0;
}

TEST_F(PatcherEndToEnd, AnnouncedNewerPatcherReplacesItselfAndAcknowledges) {
    // The newer build: this patcher with the version note 1.4.9.0, published beside the game files.
    std::string image = readFile(game / "QuenraPatcher");
    const std::string note("Quenra\0\0\x01\0\0\0\x04\0\0\0\x08\0\0\0", 20);
    // If the note is not in the executable, the test stops here before publishing anything.
    const auto at = image.find(note);
    ASSERT_NE(at, std::string::npos);
    // Only this one byte of the note changes, so the published file differs from the installed one
    // in that byte alone.
    image[at + 16] = '\x09';
    std::ofstream(cdn / "QuenraPatcher.linux-x86_64", std::ios::binary) << image;
    auto config = nlohmann::json::parse(readFile(cdn / "config.json"));
    // Raised from the fixture's 1.4.8, so the running patcher is older than the version
    // config.json announces.
    config["version"] = "1.4.9";
    std::ofstream(cdn / "config.json") << config.dump();

    ASSERT_TRUE(startCdn()) << nginx->error();
    auto old = startPatcher();
    // The old patcher hands over to the helper and ends with 0.
    EXPECT_EQ(waitForExit(old), 0) << output(old);
    EXPECT_NE(log().find("Patcher replacement helper started"), std::string::npos) << log();

    // The helper starts the new build with "--updated"; it acknowledges and runs normally.
    ASSERT_TRUE(waitForLog("Successful updated startup acknowledged", 90s)) << log();
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    // The installed executable has been replaced by the published image.
    EXPECT_EQ(readFile(game / "QuenraPatcher"), image);
    // Canonical, because runningProcessOf compares the exe link with the given path exactly.
    const int updated = runningProcessOf(std::filesystem::weakly_canonical(game / "QuenraPatcher"));
    ASSERT_NE(updated, 0);
    ::kill(updated, SIGTERM);
    // Once the new build has ended, the helper removes the old executable.
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // Polls every 200 ms, for at most 60 seconds, for the helper to delete the old executable.
    while (std::filesystem::exists(game / "QuenraPatcher.old") && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(200ms);
    }
    EXPECT_FALSE(std::filesystem::exists(game / "QuenraPatcher.old"));
    EXPECT_EQ(readFile(game / "QuenraPatcher"), image);
}

}  // namespace
}  // namespace quenra::test
