// The game settings file where the system's own rules decide: a temporary folder on another file
// system, and folders and files that the user may not write or read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "game/game_settings.h"
#include "game_settings_test_support.h"
#include "support/child_process.h"
#include "support/test_environment.h"

namespace quenra::game {
namespace {

using namespace test_support;

// Skipped unless /dev/shm exists, is writable and has a different st_dev from the game folder,
// since only then does the temporary file sit on another file system.
TEST_F(GameSettingsFileTest, TemporaryFileOnAnotherFileSystemIsCopiedIntoPlace) {
    const fs::path shm = "/dev/shm";
    struct stat shmInfo {};
    struct stat folderInfo {};
    if (::stat(shm.c_str(), &shmInfo) != 0 || ::access(shm.c_str(), W_OK) != 0 ||
        ::stat(folder_.c_str(), &folderInfo) != 0 || shmInfo.st_dev == folderInfo.st_dev) {
        GTEST_SKIP() << "no second writable file system";
    }
    const fs::path otherTemp = shm / ("quenra-game-test-" + std::to_string(::getpid()));
    fs::create_directories(otherTemp);
    writeFile(file_, "GAMMA 1\n");

    // The other file system's folder is passed as the temporary folder. The expectations then
    // require a save without the fallback, the earlier GAMMA line kept ahead of the managed block,
    // nothing left in the temporary folder and no .quenra-new file beside the settings.
    const auto result = writeGameSettings(file_, GameSettings{}, otherTemp);

    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(readFile(file_), "GAMMA 1\n" + managedBlock(GameSettings{}, "0.000"));
    EXPECT_TRUE(fs::is_empty(otherTemp));
    EXPECT_FALSE(fs::exists(folder_ / "kolmar.cfg.quenra-new"));
    fs::remove_all(otherTemp);
}

// Root ignores file modes, so real permission failures are tested as "nobody".
class GameSettingsPermissionTest : public GameSettingsFileTest {
protected:
    void SetUp() override {
        if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to switch to nobody";
        // The game folder stays root's (nobody cannot create or rename in it); the temp folder is open.
        fs::permissions(tempRoot_, fs::perms::all);
    }
};

// The file is mode 0644 in a folder the child cannot write, so both the atomic replacement and the
// direct write fail with EACCES, 13.
TEST_F(GameSettingsPermissionTest, UnwritableFolderAndFileReportTheSystemError) {
    writeFile(file_, "WIDTH 1024\n");
    fs::permissions(file_,
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);

    // The child reports each failed check as a distinct nonzero code, so a failing EXPECT_EQ shows
    // which check broke.
    const int code = test::runInChild(
        [&] {
            const auto result = writeGameSettings(file_, GameSettings{}, tempRoot_);
            if (result.saved) return 1;
            if (!result.usedFallback) return 2;
            if (result.message !=
                "Atomic replacement failed; direct write failed with system error 13 "
                "(Permission denied)") {
                return 3;
            }
            return 0;
        },
        true);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(file_), "WIDTH 1024\n");
    // After the failure the file keeps its old content and no backup is left behind.
    EXPECT_FALSE(fs::exists(folder_ / "kolmar.cfg.quenra-backup"));
}

TEST_F(GameSettingsPermissionTest, WritableFileInUnwritableFolderUsesTheDirectWrite) {
    writeFile(file_, "GAMMA 1\nWIDTH 1024\n");
    // The file is opened to everyone while its folder stays closed, so only the direct write into
    // the existing file can succeed.
    fs::permissions(file_, fs::perms::all);

    const int code = test::runInChild(
        [&] {
            const auto result = writeGameSettings(file_, GameSettings{}, tempRoot_);
            if (!result.saved || !result.usedFallback) return 1;
            if (result.message != "Atomic replacement failed; direct write fallback succeeded") return 2;
            return 0;
        },
        true);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(file_), "GAMMA 1\n" + managedBlock(GameSettings{}, "0.000"));
    // After the direct write, the managed block follows the kept GAMMA and WIDTH lines, and no
    // temporary file remains.
    EXPECT_FALSE(fs::exists(settingsTempPath(file_, tempRoot_)));
}

TEST_F(GameSettingsPermissionTest, UnreadableFileIsNotReplacedByTheManagedKeysAlone) {
    writeFile(file_, "GAMMA 1\n");
    // The mode 0600 leaves the file unreadable to the child, while the folder is opened so that
    // writing into it would be possible.
    fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(folder_, fs::perms::all);

    const int code = test::runInChild(
        [&] {
            if (readGameSettings(file_).has_value()) return 1;
            const auto result = writeGameSettings(file_, GameSettings{}, tempRoot_);
            // Since the existing content cannot be read, the write is refused instead of saving a
            // file that holds only the managed keys, and the file stays "GAMMA 1".
            if (result.saved) return 2;
            if (result.message != "Unable to read configuration file '" + file_.string() + "'") return 3;
            return 0;
        },
        true);

    EXPECT_EQ(code, 0);
    EXPECT_EQ(readFile(file_), "GAMMA 1\n");
}

}  // namespace
}  // namespace quenra::game
