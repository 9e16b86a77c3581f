/*
 * Checks how the patcher picks its folders. The install folder is the executable's folder. The
 * temporary root sits below XDG_CACHE_HOME, then HOME/.cache, then a per-user folder in the shared
 * temporary folder that must be this user's own real directory with mode 0700. Also covered:
 * removing old tmp_ files from one folder, and a write probe that leaves nothing behind.
 * `establishWorkingDirectories` must run first, because the other tests read `tempRoot` and
 * `imageCacheDirectory` after it.
 */
#include "app/working_directories.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/scoped_environment.h"
#include "support/test_environment.h"

namespace quenra::app {
namespace {

namespace fs = std::filesystem;

// Creates the file, or overwrites it, with four bytes.
void touch(const fs::path& file) { std::ofstream(file) << "data"; }

// Sets a file's modification time `hours` hours into the past.
void ageByHours(const fs::path& file, int hours) {
    timespec times[2];
    ::clock_gettime(CLOCK_REALTIME, &times[0]);
    // Access and modification times are both set to now minus the given hours, on the entry itself
    // rather than a link's target.
    times[0].tv_sec -= hours * 3600;
    times[1] = times[0];
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

TEST(WorkingDirectories, InstallFolderIsTheExecutablesFolderAndTempRootIsBelowTheCache) {
    const auto game = test::makeTempFolder("game");
    const auto cache = test::makeTempFolder("cache");
    setenv("XDG_CACHE_HOME", cache.c_str(), 1);
    ASSERT_TRUE(establishWorkingDirectories(game / "QuenraPatcher"));
    EXPECT_EQ(installDirectory(), game);
    EXPECT_EQ(tempRoot(), cache / "QuenraPatcher");
    // The image cache folder is created by establishWorkingDirectories, not merely named.
    EXPECT_EQ(imageCacheDirectory(), cache / "QuenraPatcher" / "image_cache_v2");
    EXPECT_TRUE(fs::is_directory(imageCacheDirectory()));
}

TEST(WorkingDirectories, UnusableCacheVariablesFallBackToHome) {
    const auto home = test::makeTempFolder("home");
    setenv("HOME", home.c_str(), 1);
    // An empty value, a relative path and a 40000-character path are each refused, and each falls
    // back to the home cache.
    for (const std::string& bad : {std::string(), std::string("relative/cache"), std::string(40000, 'x')}) {
        setenv("XDG_CACHE_HOME", bad.c_str(), 1);
        ASSERT_TRUE(establishWorkingDirectories(test::makeTempFolder("game") / "QuenraPatcher"));
        EXPECT_EQ(tempRoot(), home / ".cache" / "QuenraPatcher");
    }
}

// Without a cache or home folder the temporary root falls back to the shared temporary folder,
// where any user can create names: the patcher takes a folder of its user's alone and refuses one
// that someone else made or that leads elsewhere (the configuration cache is read from there).
TEST(WorkingDirectories, SharedTemporaryFolderGetsAFolderOfThisUsersAlone) {
    struct Case {
        const char* name;
        // Prepares what is already at `folder`; answers false to skip the case.
        bool (*prepare)(const fs::path& folder, const fs::path& elsewhere);
        bool accepted;
        const char* reason;
    };
    // The folder open to others is accepted, but it is left at mode 0700, as checked further on.
    const Case cases[] = {
        {"nothing there yet", [](const fs::path&, const fs::path&) { return true; }, true, ""},
        {"own folder open to others",
         [](const fs::path& folder, const fs::path&) {
             fs::create_directory(folder);
             fs::permissions(folder, fs::perms(0777));
             return true;
         },
         true, ""},
        {"folder of another user",
         [](const fs::path& folder, const fs::path&) {
             // Handing the folder to "nobody" needs root; without it the case is skipped.
             if (!test::canDropPrivileges()) return false;
             fs::create_directory(folder);
             touch(folder / "config-cache.json");
             const passwd* nobody = ::getpwnam("nobody");
             return ::chown(folder.c_str(), nobody->pw_uid, nobody->pw_gid) == 0;
         },
         false, "it belongs to user "},
        {"link to a folder elsewhere",
         [](const fs::path& folder, const fs::path& elsewhere) {
             fs::create_directory_symlink(elsewhere, folder);
             return true;
         },
         false, "it is a link"},
        {"file in the way",
         [](const fs::path& folder, const fs::path&) {
             touch(folder);
             return true;
         },
         false, "it is not a folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto shared = test::makeTempFolder("shared-tmp");
        // Mode 01777 makes the shared folder sticky and writable by everyone, like the system
        // temporary folder.
        fs::permissions(shared, fs::perms(01777));
        const auto elsewhere = test::makeTempFolder("elsewhere");
        // The per-user name ends with the effective user id, so each user has a name of their own.
        const auto folder = shared / ("QuenraPatcher-" + std::to_string(::geteuid()));
        if (!c.prepare(folder, elsewhere)) continue;
        // No cache or home variable is left, so TMPDIR is the only place left to use.
        const test::ScopedEnvironment environment{
            {"XDG_CACHE_HOME", nullptr}, {"HOME", nullptr}, {"TMPDIR", shared.c_str()}};

        std::string failure;
        const bool established = establishWorkingDirectories(test::makeTempFolder("game") / "QuenraPatcher", &failure);
        EXPECT_EQ(established, c.accepted) << failure;
        if (c.accepted) {
            EXPECT_EQ(tempRoot(), folder);
            EXPECT_TRUE(fs::is_directory(imageCacheDirectory()));
            struct stat status {};
            ASSERT_EQ(::lstat(folder.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            // Only the permission bits are compared: exactly 0700, even when the folder was 0777
            // before.
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            EXPECT_EQ(status.st_uid, ::geteuid());
        } else {
            EXPECT_NE(failure.find(folder.string()), std::string::npos) << failure;
            EXPECT_NE(failure.find(c.reason), std::string::npos) << failure;
            // A refused link must not have let anything be written into the folder it points to.
            EXPECT_TRUE(fs::is_empty(elsewhere));
        }
    }
}

TEST(WorkingDirectories, ExecutableWithoutFolderFails) {
    // A bare name has no folder to install into, and an empty path has none either.
    EXPECT_FALSE(establishWorkingDirectories(fs::path("QuenraPatcher")));
    EXPECT_FALSE(establishWorkingDirectories(fs::path()));
}

TEST(WorkingDirectories, ExecutablePathIsThisProcess) {
    EXPECT_EQ(exeFilePath(), fs::canonical("/proc/self/exe"));
}

TEST(StaleTempFiles, OnlyOldTmpFilesDirectlyInsideAreRemoved) {
    const auto folder = test::makeTempFolder("temp-root");
    struct Entry {
        const char* name;
        int ageHours;
        bool directory;
        bool expectRemoved;
    };
    // With a 24-hour limit, a plain file needs the "tmp_" prefix (bare "tmp_" counts) and an age
    // past 24 hours; 23 hours, "tmp", other names and folders stay.
    const Entry entries[] = {
        {"tmp_old", 25, false, true},  {"tmp_fresh", 23, false, false}, {"tmp_", 25, false, true},
        {"tmp", 25, false, false},     {"other_old", 25, false, false}, {"tmp_folder", 25, true, false},
    };
    for (const auto& e : entries) {
        if (e.directory) {
            fs::create_directory(folder / e.name);
        } else {
            touch(folder / e.name);
        }
    }
    fs::create_directory(folder / "sub");
    touch(folder / "sub" / "tmp_nested");
    // This nested file is as old as those removed, yet stays: only entries directly inside the
    // folder are examined.
    ageByHours(folder / "sub" / "tmp_nested", 25);
    for (const auto& e : entries) ageByHours(folder / e.name, e.ageHours);

    removeStaleTempFilesIn(folder, 24);

    for (const auto& e : entries) EXPECT_EQ(fs::exists(folder / e.name), !e.expectRemoved) << e.name;
    EXPECT_TRUE(fs::exists(folder / "sub" / "tmp_nested"));
}

TEST(StaleTempFiles, MissingFolderIsQuiet) {
    // A folder that does not exist is not an error; the call just returns.
    removeStaleTempFilesIn(test::makeTempFolder("x") / "missing", 24);
}

TEST(WriteProbe, WritableFolderAnswersTrueAndLeavesNothing) {
    const auto folder = test::makeTempFolder("writable");
    EXPECT_TRUE(isDirectoryWritable(folder));
    // The probe's own file must be gone afterwards; an empty path and a missing folder answer
    // false.
    EXPECT_TRUE(fs::is_empty(folder));
    EXPECT_FALSE(isDirectoryWritable(fs::path()));
    EXPECT_FALSE(isDirectoryWritable(folder / "missing"));
}

TEST(WriteProbe, FolderTheProcessCannotWriteAnswersFalse) {
    if (!test::canDropPrivileges()) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    const auto folder = test::makeTempFolder("readonly");
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // The folder is readable but not writable by others, and the child runs as an unprivileged
    // user, so the probe answers false and creates nothing.
    const int result = test::runInChild([&] { return isDirectoryWritable(folder) ? 1 : 0; }, true);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(fs::is_empty(folder));
}

}  // namespace
}  // namespace quenra::app
