/*
 * Runs the self-replacement helper script end to end against signed test builds that differ only
 * in their embedded version. The fixture stages an install folder whose path holds spaces and
 * parentheses, and it serves the newer build from a local HTTPS server. A logging mv shim placed
 * first in PATH counts each move the script makes. Tests either start the older patcher, which
 * downloads the update, launches the detached helper and exits, or stage the files and run the
 * script directly. Results are then read from the start records, the move log and the folder
 * listing, and they are polled because the helper outlives the process that launched it.
 */
#include "update/replacement_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.h"
#include "support/https_test_server.h"
#include "update/update_test_support.h"

namespace quenra::update {
namespace {

namespace fs = std::filesystem;
using test::Bytes;

// A missing file yields an empty vector, so moves() is zero when the shim never ran.
std::vector<std::string> readLines(const fs::path& file) {
    std::ifstream stream(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

class ReplacementHelperTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(install_);
        fs::create_directories(records_);
        fs::create_directories(shims_);
        const Bytes program = test::readBytes(test::testPatcherProgram());
        oldBuild_ = key_.sign(test::withVersion(program, {1, 4, 8, 0}));
        newBuild_ = key_.sign(test::withVersion(program, {1, 5, 0, 0}));
        // Counts the helper's moves: a stand-in "mv" first in PATH that logs each call.
        std::ofstream(shims_ / "mv") << "#!/bin/sh\nprintf 'mv\\n' >> \"$QUENRA_TEST_MV_LOG\"\nexec /bin/mv \"$@\"\n";
        fs::permissions(shims_ / "mv", fs::perms(0755));
    }

    void place(const fs::path& path, const Bytes& image) {
        test::writeBytes(path, image);
        fs::permissions(path, fs::perms(0755));
    }

    // PATH puts the shim folder first so the script's mv resolves to the logging shim. When PATH
    // is unset, /usr/bin:/bin follows instead.
    std::map<std::string, std::string> environment(const std::string& updatedAction) const {
        const char* path = std::getenv("PATH");
        return {{"QUENRA_TEST_RECORD", record_.string()},
                {"QUENRA_TEST_UPDATED_ACTION", updatedAction},
                {"QUENRA_TEST_MV_LOG", moves_.string()},
                {"PATH", shims_.string() + ":" + (path ? path : "/usr/bin:/bin")}};
    }

    // The running stand-in patcher updates itself from the test CDN and exits.
    void runOldPatcher(const std::string& updatedAction) {
        // The old build fetches this path once it sees remote version 1.5, which is above its own
        // 1.4.8.0.
        server_.serve("/QuenraPatcher.linux-x86_64", {.body = test::textOf(newBuild_)});
        place(target_, oldBuild_);
        auto variables = environment(updatedAction);
        variables["QUENRA_TEST_CDN_BASE"] = server_.baseUrl();
        variables["QUENRA_TEST_REMOTE_VERSION"] = "1.5";
        variables["QUENRA_TEST_PUBLIC_KEY"] = key_.publicHex;
        variables["QUENRA_TEST_HELPER_PAUSE"] = "0.1";
        const test::ProcessResult result = test::runProgram(target_, {}, variables, install_);
        // Exit code 0 only means the old patcher launched the helper and quit. The replacement
        // happens later, so callers poll with eventually().
        ASSERT_EQ(result.exitCode, 0) << result.output;
    }

    // Stages the files as the patcher leaves them for the helper, without starting it.
    void stageForHelper() {
        place(target_, oldBuild_);
        place(source_, newBuild_);
        // The script is written beside the two executables, with the source's name plus .sh.
        ASSERT_TRUE(writeReplacementHelperScript(script_));
    }

    // Runs the staged script to its end, as "nobody" when possible (root ignores file modes), with
    // the install folder not writable for it. Answers the script's exit code.
    int runScriptWithoutWriteAccess() {
        // The isolated test root is private to root; "nobody" needs to pass through it.
        for (fs::path folder = install_; folder != folder.root_path(); folder = folder.parent_path()) {
            // Only search bits are added, from the install folder upward to the isolated root, so
            // nobody can reach the files without gaining write access to any folder.
            fs::permissions(folder, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
            if (folder == test::isolatedRoot()) break;
        }
        // The records folder becomes fully writable so the script, even as nobody, can append
        // start records and the move log.
        fs::permissions(records_, fs::perms::all);
        const bool asNobody = test::canDropPrivileges();
        // Without dropping privileges, mode 0555 is what takes away write access to the install
        // folder. As nobody, the folder's 0755 mode already gives others no write bit.
        if (!asNobody) fs::permissions(install_, fs::perms(0555));
        const auto variables = environment("acknowledge");
        const int code = test::runInChild(
            [&] {
                // The arguments are source, target and "0", the same order
                // launchReplacementHelperScript takes after the shell and script.
                return test::runProgram("/bin/sh", {script_.string(), source_.string(), target_.string(), "0"},
                                        variables)
                    .exitCode;
            },
            asNobody);
        // Restores the 0755 mode the folder had, whichever branch ran.
        fs::permissions(install_, fs::perms(0755));
        return code;
    }

    std::vector<std::string> records() const { return readLines(record_); }
    std::size_t moves() const { return readLines(moves_).size(); }
    // This is a threshold rather than an exact count, so it suits polling while the helper may
    // still be appending.
    bool recordCount(std::size_t count) const { return records().size() >= count; }

    test::HttpsTestServer server_;
    test::TestKey key_ = test::TestKey::generate();
    fs::path root_ = test::makeTempFolder("helper");
    // Spaces and parentheses in the install path make the script run on paths that need quoting.
    fs::path install_ = root_ / "Quenra Games (Test)" / "patcher dir";
    fs::path records_ = root_ / "records";
    fs::path shims_ = root_ / "shims";
    fs::path record_ = records_ / "starts.txt";
    fs::path moves_ = records_ / "moves.txt";
    fs::path target_ = install_ / "QuenraPatcher";
    fs::path source_ = install_ / ".QuenraPatcher.update.77";
    fs::path script_ = install_ / ".QuenraPatcher.update.77.sh";
    Bytes oldBuild_;
    Bytes newBuild_;
};

TEST_F(ReplacementHelperTest, ScriptIsPlainPosixShellThatParses) {
    const std::string text = replacementHelperScript();
    // rfind with position 0 only matches at the start, so this checks the shebang prefix.
    EXPECT_EQ(text.rfind("#!/bin/sh\n", 0), 0u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.back(), '\n');

    fs::create_directories(install_);
    // 100000 bytes is longer than the script, so an equal read-back shows the writer truncated the
    // file rather than overwriting it in place.
    std::ofstream(script_) << std::string(100000, '#');  // a longer old file is replaced entirely
    ASSERT_TRUE(writeReplacementHelperScript(script_));
    EXPECT_EQ(test::textOf(test::readBytes(script_)), text);
    // sh -n parses the script without running any command.
    EXPECT_EQ(test::runProgram("/bin/sh", {"-n", script_.string()}).exitCode, 0);
}

// Two records mean both the old and the updated build started. A listing that holds only the
// executable shows the backup, acknowledgement and staging files were all removed. One request
// shows there was no second download.
TEST_F(ReplacementHelperTest, UpdatedPatcherThatAcknowledgesLeavesOnlyTheNewExecutable) {
    // Left-overs of an earlier attempt: the helper clears them first.
    test::writeBytes(acknowledgementPathFor(target_), Bytes{'o', 'l', 'd'});
    test::writeBytes(fs::path(target_.string() + ".old"), Bytes{'s', 't', 'a', 'l', 'e'});
    runOldPatcher("acknowledge");
    const std::set<std::string> onlyTheExecutable = {"QuenraPatcher"};
    ASSERT_TRUE(test::eventually([&] { return recordCount(2) && test::listing(install_) == onlyTheExecutable; }))
        << ::testing::PrintToString(test::listing(install_));
    EXPECT_EQ(records(), (std::vector<std::string>{"1.4.8.0", "1.5.0.0 --updated"}));
    EXPECT_EQ(test::readBytes(target_), newBuild_);
    EXPECT_EQ(server_.requestCount("/QuenraPatcher.linux-x86_64"), 1u);
}

// The updated build exits 0 without writing an acknowledgement. The new executable stays, but
// QuenraPatcher.old is kept beside it, holding the old bytes.
TEST_F(ReplacementHelperTest, UpdatedPatcherClosedBeforeAcknowledgingKeepsNewExecutableAndBackup) {
    runOldPatcher("exit0");
    const std::set<std::string> expected = {"QuenraPatcher", "QuenraPatcher.old"};
    ASSERT_TRUE(test::eventually([&] { return recordCount(2) && test::listing(install_) == expected; }))
        << ::testing::PrintToString(test::listing(install_));
    EXPECT_EQ(records(), (std::vector<std::string>{"1.4.8.0", "1.5.0.0 --updated"}));
    EXPECT_EQ(test::readBytes(target_), newBuild_);
    EXPECT_EQ(test::readBytes(install_ / "QuenraPatcher.old"), oldBuild_);
}

// Exit code 1 from the updated build before acknowledging leads the helper to put the old bytes
// back and start the old build with --update-failed, which is the third record.
TEST_F(ReplacementHelperTest, UpdatedPatcherFailingBeforeAcknowledgingIsRolledBack) {
    runOldPatcher("exit1");
    ASSERT_TRUE(test::eventually([&] { return recordCount(3); }));
    EXPECT_EQ(records(), (std::vector<std::string>{"1.4.8.0", "1.5.0.0 --updated", "1.4.8.0 --update-failed"}));
    EXPECT_EQ(test::readBytes(target_), oldBuild_);
    // The old executable is back; the script stays for inspection.
    const std::set<std::string> names = test::listing(install_);
    ASSERT_EQ(names.size(), 2u) << ::testing::PrintToString(names);
    EXPECT_TRUE(names.count("QuenraPatcher"));
    const std::string script = *names.begin();  // '.' sorts before 'Q'
    EXPECT_TRUE(script.starts_with(".QuenraPatcher.update.") && script.ends_with(".sh")) << script;
}

// With the folder unwritable, each of thirty attempts to move the target aside fails, and the shim
// counts them. The helper then starts the old build with --update-failed and exits 1, leaving
// source, script and target untouched.
TEST_F(ReplacementHelperTest, TargetThatCannotBeMovedRestartsTheOldPatcherAfterThirtyTries) {
    stageForHelper();
    EXPECT_EQ(runScriptWithoutWriteAccess(), 1);
    ASSERT_TRUE(test::eventually([&] { return recordCount(1); }));
    EXPECT_EQ(records(), std::vector<std::string>{"1.4.8.0 --update-failed"});
    EXPECT_EQ(moves(), 30u);
    EXPECT_EQ(test::readBytes(target_), oldBuild_);
    EXPECT_EQ(test::readBytes(source_), newBuild_);
    EXPECT_EQ(test::listing(install_),
              (std::set<std::string>{"QuenraPatcher", ".QuenraPatcher.update.77", ".QuenraPatcher.update.77.sh"}));
}

// An existing acknowledgement that cannot be removed ends the run before any move. The move log
// stays empty and all four files remain.
TEST_F(ReplacementHelperTest, AcknowledgementThatCannotBeDeletedGoesStraightToTheFailureStep) {
    stageForHelper();
    test::writeBytes(acknowledgementPathFor(target_), Bytes{'1'});
    EXPECT_EQ(runScriptWithoutWriteAccess(), 1);
    ASSERT_TRUE(test::eventually([&] { return recordCount(1); }));
    EXPECT_EQ(records(), std::vector<std::string>{"1.4.8.0 --update-failed"});
    EXPECT_EQ(moves(), 0u);
    EXPECT_EQ(test::readBytes(target_), oldBuild_);
    EXPECT_EQ(test::listing(install_),
              (std::set<std::string>{"QuenraPatcher", "QuenraPatcher.update-ok", ".QuenraPatcher.update.77",
                                     ".QuenraPatcher.update.77.sh"}));
}

// With write access, the backup move succeeds, so after the install tries fail the helper must
// move the backup back. Only the executable and the script remain, and no backup is left behind.
TEST_F(ReplacementHelperTest, SourceThatNeverArrivesRestoresTheOldPatcher) {
    stageForHelper();
    fs::remove(source_);
    const auto result = test::runProgram("/bin/sh", {script_.string(), source_.string(), target_.string(), "0"},
                                         environment("acknowledge"));
    EXPECT_EQ(result.exitCode, 1);
    ASSERT_TRUE(test::eventually([&] { return recordCount(1); }));
    EXPECT_EQ(records(), std::vector<std::string>{"1.4.8.0 --update-failed"});
    EXPECT_EQ(moves(), 1u + 30u + 1u);  // backup, thirty install tries, restore
    EXPECT_EQ(test::readBytes(target_), oldBuild_);
    EXPECT_EQ(test::listing(install_), (std::set<std::string>{"QuenraPatcher", ".QuenraPatcher.update.77.sh"}));
}

// Each call has exactly one relative or empty path (source, target, shell or script), and each is
// refused.
TEST_F(ReplacementHelperTest, LaunchRefusesRelativePaths) {
    stageForHelper();
    EXPECT_FALSE(launchReplacementHelperScript("/bin/sh", script_, "relative", target_, "0"));
    EXPECT_FALSE(launchReplacementHelperScript("/bin/sh", script_, source_, "QuenraPatcher", "0"));
    EXPECT_FALSE(launchReplacementHelperScript("sh", script_, source_, target_, "0"));
    EXPECT_FALSE(launchReplacementHelperScript("/bin/sh", {}, source_, target_, "0"));
}

// LogLines starts capturing standard error before the call so the INFO message can be read back.
// The file holds the version followed by CR LF, and an empty path or a target in a missing folder
// fails.
TEST_F(ReplacementHelperTest, AcknowledgementHoldsTheVersionAndCrLf) {
    fs::create_directories(install_);
    test::LogLines log;
    ASSERT_TRUE(acknowledgeUpdatedStartup(target_, "1.4.8"));
    EXPECT_EQ(log.at("INFO"), std::vector<std::string>{"Successful updated startup acknowledged"});
    EXPECT_EQ(test::textOf(test::readBytes(install_ / "QuenraPatcher.update-ok")), "1.4.8\r\n");
    EXPECT_FALSE(acknowledgeUpdatedStartup(fs::path(), "1.4.8"));
    EXPECT_FALSE(acknowledgeUpdatedStartup(install_ / "missing folder" / "QuenraPatcher", "1.4.8"));
}

}  // namespace
}  // namespace quenra::update
