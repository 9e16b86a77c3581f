// Verification and installation: the backup, its restore, stale backups, targets that cannot be
// replaced and the programs that hold them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "download_test_support.h"
#include "support/child_process.h"
#include "support/file_holder.h"
#include "support/test_environment.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

// Adds one helper for the privilege tests: giveToNobody makes the nobody account owner and group
// of a path, so the patcher in the unprivileged child can use the folders and files the test
// prepared as root.
class DownloadInstallTest : public DownloadTest {
protected:
    void giveToNobody(const fs::path& path) {
        const passwd* nobody = getpwnam("nobody");
        ASSERT_NE(nobody, nullptr);
        ASSERT_EQ(chown(path.c_str(), nobody->pw_uid, nobody->pw_gid), 0) << path;
    }
};

// Checks inside a forked child, where GoogleTest assertions do not reach the parent.
int failIf(bool failed, int code, const std::string& what) {
    // Callers add the results of several calls, so zero means every check passed, and the message
    // on stderr names the check that failed.
    if (failed) std::fprintf(stderr, "child check %d failed: %s\n", code, what.c_str());
    return failed ? code : 0;
}

// An older local copy is replaced, and a leftover x.pak.bak from an earlier run must be gone once
// the install succeeds.
TEST_F(DownloadInstallTest, PreviousVersionIsReplacedAndStaleBackupRemoved) {
    const ManifestFile file = managed("data/x.pak", "new version");
    publish(file, "new version");
    writeFile(root / "data" / "x.pak", "old version");
    writeFile(root / "data" / "x.pak.bak", "stale backup from an earlier run");

    auto manager = makeManager();
    // The file goes in the second (mismatched) list because a different version already sits at
    // the target.
    planAndQueue(*manager, {}, {file});
    EXPECT_TRUE(runUntilSettled(*manager).complete());
    EXPECT_EQ(readFile(root / "data" / "x.pak"), "new version");
    EXPECT_FALSE(fs::exists(root / "data" / "x.pak.bak"));
    // After a successful install no partial download remains in the temporary root.
    EXPECT_FALSE(fs::exists(tempPathOf(*manager, file)));
}

// A folder holds the target's name: the install must fail without touching the folder's contents,
// leave no .bak or .part behind, and keep the finished download for a later run.
TEST_F(DownloadInstallTest, FolderUnderTheTargetNameIsLeftAlone) {
    const ManifestFile file = managed("maps", "a file now");
    publish(file, "a file now");
    writeFile(root / "maps" / "keep.txt", "user data");

    auto manager = makeManager();
    // Stderr is captured so the logged line, which adds the local path to the error, can be
    // checked.
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(snapshot.lastError, "Unable to install manifest/maps: Is a directory");
    EXPECT_EQ(snapshot.failedFiles, 1u);
    EXPECT_NE(log.find(fmt::format("Unable to install manifest/maps: Is a directory (local path: '{}')",
                                   (root / "maps").string())),
              std::string::npos);
    EXPECT_EQ(readFile(root / "maps" / "keep.txt"), "user data");
    // With an empty prefix, namesMatching matches by suffix only.
    EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
    EXPECT_TRUE(namesMatching(root, "", ".part").empty());
    EXPECT_EQ(readFile(tempPathOf(*manager, file)), "a file now");
}

TEST_F(DownloadInstallTest, MissingParentFolderCannotBeCreatedOverAFile) {
    const ManifestFile file = managed("blocker/x.bin", "contents");
    publish(file, "contents");
    writeFile(root / "blocker", "a file where a folder should be");
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    planAndQueue(*manager, {file});
    const ProgressSnapshot snapshot = runUntilSettled(*manager);
    testing::internal::GetCapturedStderr();
    // rfind at position 0 tests only the prefix, because the system's error text after the colon
    // may differ.
    EXPECT_EQ(snapshot.lastError.rfind("Unable to create target directory for manifest/blocker/x.bin: ", 0), 0u)
        << snapshot.lastError;
    // The blocking file must keep its contents.
    EXPECT_EQ(readFile(root / "blocker"), "a file where a folder should be");
}

TEST_F(DownloadInstallTest, ReadOnlyFolderKeepsPreviousVersionAndNamesTheHolder) {
    // The steps below run as root first; only the forked child drops its privileges.
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const ManifestFile file = managed("locked/x.pak", "new version");
    publish(file, "new version");
    writeFile(root / "locked" / "x.pak", "old version");
    // The game root, the folder, the old file and the temporary root all go to nobody, so the
    // child can download and own them; only the chmod below then takes away write access to the
    // folder.
    giveToNobody(root);
    giveToNobody(root / "locked");
    giveToNobody(root / "locked" / "x.pak");
    giveToNobody(temp);
    const fs::path target = root / "locked" / "x.pak";
    DownloadSettings custom = settings();
    // The child, once unprivileged, can neither read the build folder nor make the copy itself.
    test::testProgramForAnyUser("hold_file");

    const int result = test::runInChild(
        [&]() -> int {
            // The holder keeps the target in use under the name gameclient, which the failure must
            // report as the blocking process.
            test::FileHolder holder(target, "gameclient");
            // Codes 10 to 13 mark setup failures in the child, apart from the checks numbered 1 to
            // 5.
            if (!holder.ready()) return 10;
            // The child owns the folder, so it can make it read-only itself; with no write access,
            // setting the old file aside fails with "Permission denied".
            if (chmod((root / "locked").c_str(), 0555) != 0) return 11;
            auto manager = std::make_unique<DownloadManager>(custom);
            if (!manager->initialize()) return 12;
            manager->preparePlan({}, {file});
            if (!manager->queueDownloadsParallel({file})) return 13;
            const ProgressSnapshot snapshot = runUntilSettled(*manager);
            holder.stop();
            const fs::path partial = manager->tempPathFor(target, file.hash);
            return failIf(snapshot.lastError != "Unable to back up manifest/locked/x.pak: Permission denied", 1,
                          snapshot.lastError) +
                   failIf(snapshot.blockingProcesses != std::vector<std::string>{"gameclient"}, 2,
                          fmt::format("{}", snapshot.blockingProcesses.size())) +
                   failIf(readFile(target) != "old version", 3, "previous version") +
                   failIf(!namesMatching(root, "", ".bak").empty(), 4, "backup left") +
                   failIf(readFile(partial) != "new version", 5, "download kept");
        },
        true);
    // runInChild gives back the child's result; zero only when every check in the child passed.
    EXPECT_EQ(result, 0);
}

TEST_F(DownloadInstallTest, FailedInstallAfterBackupRestoresThePreviousVersion) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    // The unprivileged patcher may write its (empty) temporary file but neither read it nor
    // rename it out of a temporary root it cannot write to, so after the previous version was set
    // aside both the rename and the copy fail.
    const std::string bytes = "new version";
    const ManifestFile file = managed("x.pak", bytes);
    publish(file, bytes);
    writeFile(root / "x.pak", "old version");
    giveToNobody(root);
    giveToNobody(root / "x.pak");
    // The temporary root stays owned by root, so the unprivileged child cannot create or rename
    // entries in it.
    ASSERT_EQ(chmod(temp.c_str(), 0755), 0);
    DownloadSettings custom = settings();
    // A manager built only to learn the partial file's path before the child starts.
    const fs::path partial = DownloadManager(custom).tempPathFor(root / "x.pak", file.hash);
    writeFile(partial, "");
    giveToNobody(partial);
    // Mode 0200 lets nobody write the partial file but not read it.
    ASSERT_EQ(chmod(partial.c_str(), 0200), 0);

    const int result = test::runInChild(
        [&]() -> int {
            auto manager = std::make_unique<DownloadManager>(custom);
            if (!manager->initialize()) return 12;
            manager->preparePlan({}, {file});
            if (!manager->queueDownloadsParallel({file})) return 13;
            const ProgressSnapshot snapshot = runUntilSettled(*manager);
            return failIf(snapshot.lastError != "Unable to install manifest/x.pak: Permission denied", 1,
                          snapshot.lastError) +
                   failIf(readFile(root / "x.pak") != "old version", 2, "previous version") +
                   failIf(fs::exists(root / "x.pak.bak"), 3, "backup left");
        },
        true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(readFile(partial), bytes);  // the download is kept for the next run
    std::vector<std::string> names;
    // Only x.pak may remain in the game root: no backup and no interim copy.
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"x.pak"});
}

TEST_F(DownloadInstallTest, DownloadOnAnotherVolumeIsCopiedIntoPlace) {
    struct stat gameInfo {};
    struct stat shmInfo {};
    // The test needs /dev/shm on a different device (st_dev) from the game root, because a rename
    // cannot move a file across devices.
    if (stat("/dev/shm", &shmInfo) != 0 || stat(root.c_str(), &gameInfo) != 0 || shmInfo.st_dev == gameInfo.st_dev ||
        access("/dev/shm", W_OK) != 0) {
        GTEST_SKIP() << "needs a second writable volume at /dev/shm";
    }
    char pattern[] = "/dev/shm/quenra-downloads-XXXXXX";
    // mkdtemp replaces XXXXXX in place, so pattern then holds the created folder's path.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const fs::path otherVolume = pattern;
    const ManifestFile file = managed("x.pak", "copied across volumes");
    publish(file, "copied across volumes");
    writeFile(root / "x.pak", "old");
    // A game file whose name an interim copy of x.pak could take: it stays as it is.
    writeFile(root / "x.pak.part", "another game file");
    DownloadSettings custom = settings();
    custom.tempRoot = otherVolume;
    auto manager = makeManager(custom);
    planAndQueue(*manager, {}, {file});
    EXPECT_TRUE(runUntilSettled(*manager).complete());
    EXPECT_EQ(readFile(root / "x.pak"), "copied across volumes");
    EXPECT_EQ(readFile(root / "x.pak.part"), "another game file");
    // The temporary root on the other volume is left empty after the install.
    EXPECT_TRUE(fs::is_empty(otherVolume));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"x.pak", "x.pak.part"}));  // no interim copy left
    // The folder is outside the test's own temporary folders, so the test removes it.
    fs::remove_all(otherVolume);
}

// Blocking process names are kept in first-seen order, without duplicates and case-sensitively
// ("game" and "Game" both stay). A failure with no path and no processes still logs its message
// and becomes lastError.
TEST_F(DownloadInstallTest, RecordFailureKeepsEachProcessNameOnce) {
    auto manager = makeManager();
    testing::internal::CaptureStderr();
    manager->recordFailure("first", root / "a.bin", {"game", "editor"});
    manager->recordFailure("second", root / "b.bin", {"editor", "game", "Game"});
    manager->recordFailure("third", {}, {});
    const std::string log = testing::internal::GetCapturedStderr();
    const ProgressSnapshot snapshot = manager->snapshot();
    EXPECT_EQ(snapshot.blockingProcesses, (std::vector<std::string>{"game", "editor", "Game"}));
    EXPECT_EQ(snapshot.lastError, "third");
    EXPECT_NE(log.find(fmt::format("[ERROR] [thread")), std::string::npos);
    EXPECT_NE(log.find(fmt::format("first (local path: '{}')", (root / "a.bin").string())), std::string::npos);
    EXPECT_NE(log.find("] third\n"), std::string::npos);
    // Each failure's message is also stored in the progress for its path.
    EXPECT_EQ(manager->progressFor(root / "b.bin")->message, "second");
}

// hashTempFile hashes the whole of a file just past 3 MiB, gives the hash of no bytes for an empty
// file, and gives nullopt for a missing path or a folder.
TEST(HashTempFileTest, HashesWholeFileOrAnswersNothing) {
    const fs::path folder = test::makeTempFolder("hash");
    const std::string big = test::HttpsTestServer::generatedBytes(0, 3 * 1024 * 1024 + 5);
    writeFile(folder / "big.bin", big);
    writeFile(folder / "empty.bin", "");
    EXPECT_EQ(hashTempFile(folder / "big.bin"), hashOf(big));
    EXPECT_EQ(hashTempFile(folder / "empty.bin"), hashOf(""));
    EXPECT_EQ(hashTempFile(folder / "absent.bin"), std::nullopt);
    EXPECT_EQ(hashTempFile(folder), std::nullopt);
}

}  // namespace
}  // namespace quenra::patch
