// A second start on the two real patch workers: files proven by the record are not read again,
// and every reason for a full verification is honoured. Real files, real threads, the real HTTPS
// test server for repairs, and a real child process that is killed during a run.
#include "patch/verification_journal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "download_test_support.h"
#include "patch/patch_workers.h"
#include "platform/files.h"
#include "remote/log_capture.h"

namespace quenra::patch {
namespace {

using namespace testing_support;

// Everything one run leaves behind to inspect: the final progress snapshot, the summary copied
// from the run state, and the INFO and WARN lines logged during it.
struct RunOutcome {
    ProgressSnapshot snapshot;
    RunSummary summary;
    std::vector<std::string> info;
    std::vector<std::string> warnings;

    // True when any INFO line contains `part` as a substring, so a test can match a reason without
    // the rest of the line.
    bool loggedInfo(const std::string& part) const {
        for (const auto& line : info) {
            if (line.find(part) != std::string::npos) return true;
        }
        return false;
    }
};

class VerificationJournalTest : public DownloadTest {
protected:
    void SetUp() override {
        // Four managed files of 20,000, 21,000, 22,000 and 23,000 bytes, each published on the
        // test server and also written correctly under root, so a first run finds every file
        // present and good.
        for (int index = 0; index < 4; ++index) {
            const std::string bytes = test::HttpsTestServer::generatedBytes(index * 313, 20'000 + index * 1'000);
            files.push_back(managed(fmt::format("data/pack{}.bin", index), bytes));
            contents.push_back(bytes);
            publish(files.back(), bytes);
            writeFile(root / files.back().localPath, bytes);
        }
        // Stamps younger than the settle time are never trusted; let the fresh files age past it.
        std::this_thread::sleep_for(std::chrono::nanoseconds(VerifiedFileRecord::kSettleNs) +
                                    std::chrono::milliseconds(100));
    }

    // The default version matches the record written by earlier runs; passing a different one
    // makes that record belong to another manifest.
    Manifest manifest(const std::string& version = "2.0") const {
        Manifest result(version);
        result.files = files;
        return result;
    }

    // One whole patch run like a start of the program: both workers until the run has settled.
    RunOutcome run(const Manifest& wanted, bool fullRequested = false, std::vector<std::string> folders = {}) {
        test::LogCapture log;
        auto manager = makeManager();
        PatchRunState state;
        state.fullVerificationRequested.store(fullRequested);
        // Both callables copy their inputs, so they stay valid however long the manifest worker
        // keeps them.
        const ManifestSource source{.loadManifest = [wanted] { return std::optional<Manifest>(wanted); },
                                    .managedFolders = [folders] { return folders; }};
        {
            // The jthreads live only inside this block; leaving it requests stop on both and joins
            // them, so the snapshot and summary below are read after the workers have finished.
            std::jthread manifestWorker(
                [&](std::stop_token stop) { runManifestWorker(*manager, source, state, stop); });
            std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(*manager, state, stop); });
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            for (;;) {
                const ProgressSnapshot snapshot = manager->snapshot();
                // Settled means the manifest stage is done, nothing is queued and every counted
                // file has ended as completed or failed; two files to repair, for example, settle
                // once completed plus failed reaches 2.
                const bool settled = state.manifestStageDone.load() && snapshot.queuedJobs == 0 &&
                                     snapshot.completedFiles + snapshot.failedFiles == snapshot.totalFiles;
                // A run that stops on its own, with running cleared, also ends the wait.
                if (!state.running.load() || settled) break;
                // The deadline turns a stuck run into a test failure instead of a hang.
                if (std::chrono::steady_clock::now() > deadline) {
                    ADD_FAILURE() << "the run did not end";
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        RunOutcome outcome;
        outcome.snapshot = manager->snapshot();
        {
            // The summary is copied under summaryLock, the same lock the state uses to guard it.
            std::lock_guard lock(state.summaryLock);
            outcome.summary = state.summary;
        }
        outcome.warnings = log.finish("WARN");
        outcome.info = log.finish("INFO");
        // No run in these tests is expected to end with a fatal message.
        EXPECT_EQ(state.firstFatalMessage(), "");
        return outcome;
    }

    // Built on the fixture's temp and root folders; used here only to locate the record file and
    // the marker file.
    VerificationJournal journal() const { return VerificationJournal(temp, root); }

    std::vector<ManifestFile> files;
    std::vector<std::string> contents;
};

TEST_F(VerificationJournalTest, SecondStartTrustsTheRecordInsteadOfHashing) {
    const RunOutcome first = run(manifest());
    EXPECT_TRUE(first.snapshot.upToDate);
    // With no record yet every file is hashed and none is trusted.
    EXPECT_EQ(first.summary.filesHashed, 4u);
    EXPECT_EQ(first.summary.filesTrusted, 0u);
    EXPECT_TRUE(first.loggedInfo("Full verification of the game files: there is no record of verified files"));

    const RunOutcome second = run(manifest());
    EXPECT_TRUE(second.snapshot.upToDate);
    // The record written by the first run vouches for all four files, so no bytes are read at all.
    EXPECT_EQ(second.summary.filesHashed, 0u);
    EXPECT_EQ(second.summary.filesTrusted, 4u);
    EXPECT_EQ(second.summary.bytesHashed, 0u);
    EXPECT_TRUE(second.warnings.empty());
    EXPECT_FALSE(fs::exists(journal().markerFile())) << "a run that ended in order leaves no marker";
}

TEST_F(VerificationJournalTest, ContentsChangedWithSizeAndModificationTimeRestoredAreCaught) {
    run(manifest());
    const fs::path target = root / files[1].localPath;
    const auto modified = fs::last_write_time(target);
    std::string damaged = contents[1];
    // XOR with a nonzero mask always changes the byte, and the file keeps its size.
    damaged[damaged.size() / 2] ^= 0x5A;
    writeFile(target, damaged);
    // Restoring the old modification time leaves size and time as recorded, yet the run must hash
    // this one file and download it again.
    fs::last_write_time(target, modified);
    ASSERT_EQ(fs::file_size(target), files[1].size);

    const RunOutcome second = run(manifest());
    EXPECT_EQ(second.summary.filesTrusted, 3u);
    EXPECT_EQ(second.summary.filesHashed, 1u);
    EXPECT_EQ(second.snapshot.totalFiles, 1u) << "the damaged file is repaired";
    EXPECT_TRUE(second.snapshot.complete());
    EXPECT_EQ(readFile(target), contents[1]);
}

TEST_F(VerificationJournalTest, AFileWrittenJustBeforeItsCheckIsHashedAgainNextTime) {
    run(manifest());
    // Rewritten with the same bytes right before the run: its stamp has not settled when it is
    // hashed, so the record must not vouch for it (it could change again within the same tick).
    writeFile(root / files[2].localPath, contents[2]);
    // The second run hashes the rewritten file because its stamp changed; the third hashes it
    // again, showing the second run left it out of the record instead of vouching for a stamp that
    // had not settled.
    const RunOutcome second = run(manifest());
    EXPECT_EQ(second.summary.filesHashed, 1u);
    const RunOutcome third = run(manifest());
    EXPECT_EQ(third.summary.filesHashed, 1u) << "the fresh stamp was not recorded";
    EXPECT_EQ(third.summary.filesTrusted, 3u);
}

TEST_F(VerificationJournalTest, FilesDownloadedInARunAreTrustedNextTimeUnlessInstalledInItsLastMoments) {
    run(manifest());
    // Two files to download: one at once, one only after more than the settle time, just before
    // the run ends and the record is written again.
    fs::remove(root / files[0].localPath);
    fs::remove(root / files[1].localPath);
    // Delaying the second file by more than the settle time means the first file, installed at
    // once, has aged past it when the run ends, while the second is installed too late to have
    // settled.
    const auto lateBy = std::chrono::nanoseconds(VerifiedFileRecord::kSettleNs) + std::chrono::milliseconds(500);
    server.serve("/" + files[1].remotePath.generic_string(),
                 test::TestResponse{.body = contents[1],
                                    .delay = std::chrono::duration_cast<std::chrono::milliseconds>(lateBy)});
    const RunOutcome download = run(manifest());
    ASSERT_TRUE(download.snapshot.complete());
    EXPECT_EQ(download.snapshot.completedFiles, 2u);

    const RunOutcome next = run(manifest());
    EXPECT_EQ(next.summary.filesTrusted, 3u) << "the file installed early is vouched for";
    EXPECT_EQ(next.summary.filesHashed, 1u) << "only the one installed within the settle time is read";
    EXPECT_TRUE(next.snapshot.upToDate);
}

TEST_F(VerificationJournalTest, EveryReasonForAFullVerificationIsHonoured) {
    // Reads the record the last run wrote, replaces it with the changed copy and writes it back;
    // an ASSERT failing in here leaves only this lambda.
    const auto rewriteRecord = [this](std::function<VerifiedFileRecord(const VerifiedFileRecord&)> change) {
        std::string error;
        const auto record = VerifiedFileRecord::read(journal().recordFile(), error);
        ASSERT_TRUE(record) << error;
        ASSERT_TRUE(change(*record).write(journal().recordFile()));
    };
    // Rebuilds a record with the given game folder and full-pass time but with the original's
    // manifest version and every one of its file entries.
    const auto copyWith = [](const VerifiedFileRecord& record, std::string folder, std::int64_t fullPass) {
        VerifiedFileRecord copy(std::move(folder), record.manifestVersion(), fullPass);
        for (const VerifiedFile& file : record.files()) copy.add(file, platform::currentTimeNs());
        return copy;
    };
    struct Case {
        const char* name;
        std::function<void()> prepare;
        bool fullRequested;
        const char* info;  // the INFO reason, or nullptr
        bool warns;        // the record itself was refused with a WARN line
    };
    const Case cases[] = {
        {"the player pressed Verify game files", [] {}, true, "the player asked for it", false},
        {"the previous run was killed", [this] { writeFile(journal().markerFile(), "1\n"); }, false,
         "the previous patch run did not end cleanly", false},
        {"the last full pass is seven days old",
         [&] {
             rewriteRecord([&](const VerifiedFileRecord& record) {
                 // A last full pass exactly one interval ago sits on the boundary, checking that
                 // seven days already counts as too old.
                 return copyWith(record, record.gameFolder(),
                                 platform::currentTimeNs() - VerificationJournal::kFullPassIntervalNs);
             });
         },
         false, "the last full verification is seven days old or more", false},
        {"the record comes from another game folder",
         [&] {
             rewriteRecord([&](const VerifiedFileRecord& record) {
                 return copyWith(record, "/elsewhere/quenra", record.lastFullPassNs());
             });
         },
         false, "belongs to another game folder", false},
        {"the record is truncated",
         [this] { fs::resize_file(journal().recordFile(), fs::file_size(journal().recordFile()) - 10); }, false,
         nullptr, true},
        {"the record is not a record", [this] { writeFile(journal().recordFile(), "garbage"); }, false, nullptr, true},
    };
    // This first run writes the record the first case starts from.
    run(manifest());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first proves the record is trusted in full, which also checks that the
        // previous case's last run left a good record.
        ASSERT_EQ(run(manifest()).summary.filesTrusted, 4u) << "the record is good before the case";
        c.prepare();
        const RunOutcome forced = run(manifest(), c.fullRequested);
        // Whatever the reason, the forced run reads all four files and trusts none of them.
        EXPECT_EQ(forced.summary.filesHashed, 4u);
        EXPECT_EQ(forced.summary.filesTrusted, 0u);
        if (c.info) {
            EXPECT_TRUE(forced.loggedInfo(c.info));
        }
        // A WARN line appears only when the record file itself is refused, as for the truncated
        // and garbage cases; the other reasons log INFO only.
        EXPECT_EQ(forced.warnings.size(), c.warns ? 1u : 0u);
        EXPECT_EQ(run(manifest()).summary.filesTrusted, 4u) << "the full pass wrote a good record again";
    }

    // The record was written for version 2.0, so a 2.1 manifest has no file trusted.
    const RunOutcome newVersion = run(manifest("2.1"));
    EXPECT_EQ(newVersion.summary.filesTrusted, 0u);
    EXPECT_TRUE(newVersion.loggedInfo("belongs to another manifest version"));
}

TEST_F(VerificationJournalTest, ARunKilledHalfwayForcesAFullVerificationNextTime) {
    run(manifest());
    ASSERT_FALSE(fs::exists(journal().markerFile()));

    // One more file, served slowly, keeps the child's run going until it is killed.
    const std::string slowBytes = test::HttpsTestServer::generatedBytes(7, 2 * 1024 * 1024);
    const ManifestFile slow = managed("data/slow.bin", slowBytes);
    // At 16 KiB every 20 ms, the 2 MiB file needs at least 128 pauses, about 2.56 s, which keeps
    // the child's run going long enough to be killed during it.
    server.serve(
        "/" + slow.remotePath.generic_string(),
        test::TestResponse{.body = slowBytes, .dripBytes = 16 * 1024, .dripPause = std::chrono::milliseconds(20)});
    Manifest withSlow = manifest();
    withSlow.files.push_back(slow);
    // The driver takes its manifest from a JSON file, so one is written with each file's path,
    // size and hash, the hash as a decimal string.
    nlohmann::json document{{"version", withSlow.version}, {"files", nlohmann::json::array()}};
    for (const ManifestFile& file : withSlow.files) {
        document["files"].push_back(
            {{"path", file.remotePath.generic_string()}, {"size", file.size}, {"hash", std::to_string(file.hash)}});
    }
    const fs::path manifestFile = test::makeTempFolder("killed-run") / "manifest.json";
    writeFile(manifestFile, document.dump());

    const fs::path program = test::testProgramsDir() / "patch_run_driver";
    const std::string base = server.baseUrl();
    const pid_t child = fork();
    // The child silences its output and replaces itself with the driver, passing the server URL,
    // the manifest file, the game root and the temp folder; exit code 127 marks a failed exec.
    if (child == 0) {
        const int devNull = open("/dev/null", O_WRONLY);
        if (devNull >= 0) {
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
        }
        execl(program.c_str(), program.c_str(), base.c_str(), manifestFile.c_str(), root.c_str(), temp.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(child, 0);
    // Killed once its download has begun: the run is surely under way.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Waits up to 30 s for a tmp_ file to appear in temp, showing the driver's download has begun,
    // before killing it.
    while (namesMatching(temp, "tmp_", "").empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // SIGKILL cannot be caught, so the driver gets no chance to end its run in order and remove
    // the marker.
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    // A normal exit would mean the run finished before the kill, and the marker check below would
    // then prove nothing.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended before it was killed";
    EXPECT_TRUE(fs::exists(journal().markerFile()));

    // The next run sees the marker, hashes the four original files without trusting any, downloads
    // the slow file and, having ended in order, removes the marker.
    const RunOutcome next = run(withSlow);
    EXPECT_TRUE(next.loggedInfo("the previous patch run did not end cleanly"));
    EXPECT_EQ(next.summary.filesTrusted, 0u);
    EXPECT_EQ(next.summary.filesHashed, 4u);
    EXPECT_TRUE(next.snapshot.complete());
    EXPECT_FALSE(fs::exists(journal().markerFile()));
}

TEST_F(VerificationJournalTest, SummaryLineGivesTheFiguresOfTheRun) {
    // Two good files, one of the right size with wrong contents, one missing, one stray file.
    std::string damaged = contents[2];
    // Flipping the first byte keeps the size, so only hashing can reveal the damage.
    damaged[0] ^= 0x01;
    writeFile(root / files[2].localPath, damaged);
    fs::remove(root / files[3].localPath);
    writeFile(root / "data" / "stray.bin", "not in the manifest");

    // Naming data as a managed folder lets the run find the stray file and remove it.
    const RunOutcome outcome = run(manifest(), false, {"data"});
    ASSERT_TRUE(outcome.snapshot.complete());
    std::string line;
    for (const auto& info : outcome.info) {
        if (info.starts_with("Patch run summary: ")) {
            EXPECT_TRUE(line.empty()) << "one summary line per run";
            line = info;
        }
    }
    // The pattern fixes the wording and order of the summary line and captures its ten figures for
    // the checks below.
    const std::regex form(
        R"(Patch run summary: completed; (\d+) file\(s\) checked \((\d+) hashed, (\d+) trusted from the record of verified files\), )"
        R"((\d+) byte\(s\) hashed; (\d+) file\(s\) downloaded, (\d+) byte\(s\) \((\d+) byte\(s\) as whole files\) )"
        R"(and 0 byte\(s\) of chunk indexes, average ([0-9.]+) MiB/s; (\d+) file\(s\) removed; run took ([0-9.]+) s)");
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    // Three files are present to check and all three are hashed, none trusted, since nothing has
    // run in this test before.
    EXPECT_EQ(match[1], "3");
    EXPECT_EQ(match[2], "3");
    EXPECT_EQ(match[3], "0");
    // Bytes hashed are those three files' sizes: 20,000 + 21,000 + 22,000 = 63,000.
    EXPECT_EQ(match[4], std::to_string(files[0].size + files[1].size + files[2].size));
    EXPECT_EQ(match[5], "2");
    // The damaged and the missing file are both downloaded: 22,000 + 23,000 = 45,000 bytes.
    EXPECT_EQ(match[6], std::to_string(files[2].size + files[3].size));
    EXPECT_EQ(match[7], match[6]) << "without chunk indexes every file comes whole";
    EXPECT_GT(std::stod(match[8]), 0.0);
    // The one removed file is the stray.
    EXPECT_EQ(match[9], "1");
    EXPECT_GT(std::stod(match[10]), 0.0);
}

}  // namespace
}  // namespace quenra::patch
