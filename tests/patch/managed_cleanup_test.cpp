/*
 * Exercises FileValidator::removeUnmanagedFiles, which walks each managed folder named relative to
 * a root. It deletes files the manifest does not list, prunes folders left empty and skips unsafe
 * folder names. Refusals and removal failures go to standard error and make the call return false,
 * while the other folders are still processed. clean() captures that stream around one call so
 * tests can compare the exact lines. One test repeats a removal in an unprivileged child so that
 * folder permissions apply.
 */
#include "patch/managed_cleanup.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "patch/file_validator.h"
#include "support/test_environment.h"
#include "unprivileged_child.h"

namespace quenra::patch {
namespace {
namespace fs = std::filesystem;

void touch(const fs::path& file) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "x";
}

// Each path becomes an entry with that local path, the remote path manifest/ plus the same text,
// size 1 and hash 1.
Manifest manifestOf(const std::vector<std::string>& localPaths) {
    Manifest manifest("1");
    for (const auto& path : localPaths) manifest.files.push_back({path, "manifest/" + path, 1, 1});
    return manifest;
}

struct CleanupRun {
    bool ok;
    std::string errors;
};

// Standard error is captured only for the length of the call, so the returned text holds exactly
// what cleanup printed.
CleanupRun clean(const fs::path& root, const Manifest& manifest,
                 const std::vector<std::string>& folders) {
    testing::internal::CaptureStderr();
    const bool ok = FileValidator(root).removeUnmanagedFiles(manifest, folders);
    return {ok, testing::internal::GetCapturedStderr()};
}

TEST(ManagedCleanupTest, OnlyUnlistedFilesGo) {
    const fs::path root = test::makeTempFolder("cleanup-basic");
    touch(root / "data" / "Listed.BIN");
    touch(root / "data" / "stale.bin");
    touch(root / "outside.bin");
    // A listed file set aside by a patch that was cut short stays for the next run to finish; the
    // same name beside a file no longer listed goes, and so does one beside a listed file that is
    // back in place.
    touch(root / "data" / "missing.bin.patching");
    touch(root / "data" / "stale.bin.patching");
    touch(root / "data" / "Listed.BIN.patching");
    // The manifest lists data/listed.bin in lower case while the disk holds Listed.BIN, and that
    // file survives, so names are matched without regard to case. outside.bin stays because only
    // data is managed.
    const auto run = clean(root, manifestOf({"data/listed.bin", "data/missing.bin"}), {"data"});
    EXPECT_TRUE(run.ok) << run.errors;
    EXPECT_EQ(run.errors, "");
    EXPECT_TRUE(fs::exists(root / "data" / "Listed.BIN"));
    EXPECT_TRUE(fs::exists(root / "data" / "missing.bin.patching"));
    EXPECT_FALSE(fs::exists(root / "data" / "Listed.BIN.patching"));
    EXPECT_FALSE(fs::exists(root / "data" / "stale.bin"));
    EXPECT_FALSE(fs::exists(root / "data" / "stale.bin.patching"));
    EXPECT_TRUE(fs::exists(root / "outside.bin"));
    EXPECT_TRUE(fs::is_directory(root / "data"));
}

TEST(ManagedCleanupTest, SeparatorsAroundTheFolderTextAreDropped) {
    // Only leading and trailing forward or back slashes are dropped. Separators inside the text
    // are kept, and text made only of separators becomes empty.
    EXPECT_EQ(trimManagedFolderText("/data/"), "data");
    EXPECT_EQ(trimManagedFolderText("\\\\data\\sub//"), "data\\sub");
    EXPECT_EQ(trimManagedFolderText("//"), "");

    const fs::path root = test::makeTempFolder("cleanup-trim");
    touch(root / "data" / "sub" / "stale.bin");
    touch(root / "data" / "keep.bin");
    // The padded name still cleans data, and sub, which holds only an unlisted file, is removed
    // whole.
    const auto run = clean(root, manifestOf({"data/keep.bin"}), {"/data/"});
    EXPECT_TRUE(run.ok) << run.errors;
    EXPECT_FALSE(fs::exists(root / "data" / "sub"));
    EXPECT_TRUE(fs::exists(root / "data" / "keep.bin"));
}

TEST(ManagedCleanupTest, UnsafeFolderIsRefusedWhileOthersAreStillCleaned) {
    const fs::path root = test::makeTempFolder("cleanup-unsafe");
    const fs::path outside = test::makeTempFolder("cleanup-outside");
    touch(outside / "precious.txt");
    touch(root.parent_path() / "x" / "precious.txt");
    fs::create_directory_symlink(outside, root / "linked");
    touch(root / "data" / "stale.bin");

    // Each refused name prints one line, in the order given. ../x climbs out of the root, linked
    // is a link to a folder outside, and the empty string, / and . name no folder below the root.
    // data is still cleaned, but the run reports false.
    const auto run = clean(root, manifestOf({}), {"../x", "linked", "", "/", ".", "data"});
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.errors,
              "Refusing unsafe managed folder: ../x\n"
              "Refusing unsafe managed folder: linked\n"
              "Refusing unsafe managed folder: \n"
              "Refusing unsafe managed folder: /\n"
              "Refusing unsafe managed folder: .\n");
    EXPECT_TRUE(fs::exists(outside / "precious.txt"));
    EXPECT_TRUE(fs::exists(root.parent_path() / "x" / "precious.txt"));
    EXPECT_FALSE(fs::exists(root / "data" / "stale.bin"));
}

TEST(ManagedCleanupTest, NestedEmptyFoldersGoDeepestFirstButTheManagedFolderStays) {
    const fs::path root = test::makeTempFolder("cleanup-nested");
    touch(root / "data" / "old" / "deep" / "a.bin");
    touch(root / "data" / "old" / "b.bin");
    fs::create_directories(root / "data" / "empty" / "emptier");
    touch(root / "data" / "kept" / "c.bin");
    // Once a.bin and b.bin are gone, deep and then old are empty and are removed from the deepest
    // level up. empty/emptier never held a file and is removed too.
    const auto run = clean(root, manifestOf({"data/kept/c.bin"}), {"data"});
    EXPECT_TRUE(run.ok) << run.errors;
    EXPECT_FALSE(fs::exists(root / "data" / "old"));
    EXPECT_FALSE(fs::exists(root / "data" / "empty"));
    EXPECT_TRUE(fs::exists(root / "data" / "kept" / "c.bin"));

    // An emptied managed folder itself is kept.
    const auto second = clean(root, manifestOf({}), {"data"});
    EXPECT_TRUE(second.ok) << second.errors;
    EXPECT_TRUE(fs::is_directory(root / "data"));
    EXPECT_TRUE(fs::is_empty(root / "data"));
}

TEST(ManagedCleanupTest, LinksInsideManagedFolderAreNeitherFollowedNorRemoved) {
    const fs::path root = test::makeTempFolder("cleanup-links");
    touch(root / "elsewhere" / "inner.bin");
    fs::create_directories(root / "data");
    fs::create_directory_symlink(root / "elsewhere", root / "data" / "junction");
    fs::create_symlink(root / "elsewhere" / "inner.bin", root / "data" / "file-link.bin");
    // Neither link is listed, yet both stay and the file behind the folder link is untouched, so
    // entries that are links are neither entered nor deleted.
    const auto run = clean(root, manifestOf({}), {"data"});
    EXPECT_TRUE(run.ok) << run.errors;
    EXPECT_TRUE(fs::exists(root / "elsewhere" / "inner.bin"));
    EXPECT_TRUE(fs::is_symlink(root / "data" / "junction"));
    EXPECT_TRUE(fs::is_symlink(root / "data" / "file-link.bin"));
}

TEST(ManagedCleanupTest, MissingFolderAndNoFoldersAreSilent) {
    const fs::path root = test::makeTempFolder("cleanup-missing");
    touch(root / "data" / "a.bin");
    // A managed folder that does not exist yet is not an error and prints nothing. An empty folder
    // list removes nothing anywhere.
    auto run = clean(root, manifestOf({}), {"not-yet"});
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.errors, "");
    run = clean(root, manifestOf({}), {});
    EXPECT_TRUE(run.ok);
    EXPECT_TRUE(fs::exists(root / "data" / "a.bin"));
}

TEST(ManagedCleanupTest, RootReachedThroughALinkStillCleans) {
    const fs::path real = test::makeTempFolder("cleanup-real-root");
    const fs::path link = real.parent_path() / "cleanup-root-link";
    fs::create_directory_symlink(real, link);
    touch(real / "data" / "stale.bin");
    touch(real / "data" / "keep.bin");
    // Here the root itself is reached through a link and cleanup still proceeds, unlike a managed
    // folder that is a link.
    const auto run = clean(link, manifestOf({"data/keep.bin"}), {"data"});
    EXPECT_TRUE(run.ok) << run.errors;
    EXPECT_FALSE(fs::exists(real / "data" / "stale.bin"));
    EXPECT_TRUE(fs::exists(real / "data" / "keep.bin"));
}

TEST(ManagedCleanupTest, NamesThatCanNeverBeManagedAreRemovedLikeUnlistedFiles) {
    // Legal file names here that the path rule refuses; the manifest can never list them.
    const std::vector<std::string> names = {"con",      "con.txt",   "NUL.bin",  "com1.dat", "a:b.bin",
                                            "what?.bin", "star*.bin", "lt<.bin",  "gt>.bin",  "pipe|.bin",
                                            "quote\".bin", "trailing.", "trailing ", "tab\t.bin"};
    // Each name gets a fresh root. A file with that name is removed. A folder with that name is
    // removed with its contents, which leaves nested empty, so it is pruned. The same name outside
    // the managed folder stays.
    for (const std::string& name : names) {
        const fs::path root = test::makeTempFolder("cleanup-unmanageable");
        touch(root / "data" / name);
        touch(root / "data" / "nested" / name / "inside.bin");
        touch(root / "data" / "keep.bin");
        touch(root / "outside" / name);
        const auto run = clean(root, manifestOf({"data/keep.bin"}), {"data"});
        EXPECT_TRUE(run.ok) << name;
        EXPECT_EQ(run.errors, "") << name;
        EXPECT_FALSE(fs::exists(root / "data" / name)) << name;
        EXPECT_FALSE(fs::exists(root / "data" / "nested")) << name;
        EXPECT_TRUE(fs::exists(root / "data" / "keep.bin")) << name;
        EXPECT_TRUE(fs::exists(root / "outside" / name)) << name;
    }
}

TEST(ManagedCleanupTest, FileThatCannotBeRemovedFailsTheCleanupButTheRestGoes) {
    const fs::path root = test::makeTempFolder("cleanup-denied");
    touch(root / "locked" / "stale.bin");
    touch(root / "open" / "stale.bin");
    // The child runs without root rights, so it must be able to reach the root folder; a
    // privileged process could unlink the file whatever the folder's mode.
    test::openPathForOthers(root);
    // Readable but not writable for anyone but root, so the file in it cannot be unlinked.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec |
                                         fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(root / "open", fs::perms::all);

    const test::ChildOutput child = test::runUnprivileged([&] {
        return FileValidator(root).removeUnmanagedFiles(manifestOf({}), {"locked", "open"})
                   ? std::string("true")
                   : std::string("false");
    });
    ASSERT_EQ(child.exitCode, 0) << child.errors;
    EXPECT_EQ(child.text, "false");
    // Exactly one line is printed, naming the file with forward slashes and the system's reason,
    // and the file in the open folder is still removed.
    EXPECT_EQ(child.errors, "Unable to remove unmanaged file '" +
                                (root / "locked" / "stale.bin").generic_string() +
                                "': Permission denied\n");
    EXPECT_TRUE(fs::exists(root / "locked" / "stale.bin"));
    EXPECT_FALSE(fs::exists(root / "open" / "stale.bin"));
    fs::permissions(root / "locked", fs::perms::owner_all);
}

}  // namespace
}  // namespace quenra::patch
