/*
 * Tests the Windows file helpers. atomicReplace moves a staged file over its target, and
 * probeWriteAccess must leave no file and never touch an existing one. The other helpers cover the
 * read-only attribute, ensureExecutable, Unix-based file times in 100-nanosecond units and
 * overwriteFileDirect, and several are also run on paths Windows cannot take. Failures come back
 * as false, an empty optional or an error string that begins with the failing system call, and
 * several tests list the folder afterwards to see that nothing was left behind.
 */
#include "platform/files.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

// Collects only file names, so a folder's whole content can be compared with an expected list; a
// missing folder makes the iterator throw.
std::vector<std::wstring> namesIn(const std::filesystem::path& folder) {
    std::vector<std::wstring> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    return names;
}

TEST(WindowsFiles, ReplaceWithWriteThroughLeavesOnlyTheNewFile) {
    const auto folder = wintest::makeTempFolder("replace");
    wintest::writeFile(folder / L"kolmar.cfg", "old content\n");
    wintest::writeFile(folder / L"kolmar.cfg.new", "new content\n");

    std::string error;
    // The staged .new file must be gone afterwards, so the replace moves it rather than copying
    // it.
    ASSERT_TRUE(atomicReplace(folder / L"kolmar.cfg.new", folder / L"kolmar.cfg", &error)) << error;
    EXPECT_EQ(wintest::readFile(folder / L"kolmar.cfg"), "new content\n");
    EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{L"kolmar.cfg"});
}

TEST(WindowsFiles, ReplaceCreatesAMissingTarget) {
    const auto folder = wintest::makeTempFolder("replace");
    wintest::writeFile(folder / L"source", "bytes");
    // A non-ASCII target name checks that the wide path reaches the system unchanged.
    ASSERT_TRUE(atomicReplace(folder / L"source", folder / L"\u00FCber target"));
    EXPECT_EQ(namesIn(folder), std::vector<std::wstring>{L"\u00FCber target"});
}

TEST(WindowsFiles, FailedReplaceKeepsBothFilesAndSaysWhy) {
    const auto folder = wintest::makeTempFolder("replace");
    std::string error;
    EXPECT_FALSE(atomicReplace(folder / L"missing", folder / L"target", &error));
    // A missing source fails at the open step, before anything in the folder is created.
    EXPECT_EQ(error.rfind("CreateFileW failed: ", 0), 0u) << error;
    EXPECT_TRUE(namesIn(folder).empty());

    // A directory in the target's place cannot be replaced by a file.
    wintest::writeFile(folder / L"source", "bytes");
    std::filesystem::create_directory(folder / L"target");
    // Opening the source succeeds here, so the failure comes from the MoveFileExW step, and the
    // source keeps its bytes.
    EXPECT_FALSE(atomicReplace(folder / L"source", folder / L"target", &error));
    EXPECT_EQ(error.rfind("MoveFileExW failed: ", 0), 0u) << error;
    EXPECT_EQ(wintest::readFile(folder / L"source"), "bytes");
    EXPECT_TRUE(std::filesystem::is_directory(folder / L"target"));
}

TEST(WindowsFiles, WriteProbeLeavesNothingBehind) {
    const auto folder = wintest::makeTempFolder("probe");
    // The probe name is passed whole; after the check the folder must be empty again.
    EXPECT_TRUE(probeWriteAccess(folder / L".quenra_write_test_1_2"));
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(WindowsFiles, WriteProbeNeverTouchesAnExistingFile) {
    const auto folder = wintest::makeTempFolder("probe");
    wintest::writeFile(folder / L"probe", "keep me");
    // An existing file under the probe name makes the probe answer false, and the file keeps its
    // content.
    EXPECT_FALSE(probeWriteAccess(folder / L"probe"));
    EXPECT_EQ(wintest::readFile(folder / L"probe"), "keep me");
}

TEST(WindowsFiles, WriteProbeInAMissingFolderAnswersFalse) {
    const auto folder = wintest::makeTempFolder("probe");
    EXPECT_FALSE(probeWriteAccess(folder / L"missing" / L"probe"));
    EXPECT_TRUE(namesIn(folder).empty());
}

TEST(WindowsFiles, ReadOnlyAttributeIsTheWriteProtection) {
    const auto folder = wintest::makeTempFolder("attributes");
    const auto file = folder / L"kolmar.cfg";
    wintest::writeFile(file, "x");
    // isWriteProtected returns an optional; comparing it with false checks both that it has a
    // value and that the value is false.
    EXPECT_EQ(isWriteProtected(file), false);
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE));
    EXPECT_EQ(isWriteProtected(file), true);
    ASSERT_TRUE(clearWriteProtection(file));
    EXPECT_EQ(isWriteProtected(file), false);
    // Clearing removes only the read-only bit; the archive bit set alongside it must survive.
    EXPECT_NE(::GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_ARCHIVE, 0u);

    // Read-only and nothing else clears to "normal".
    ASSERT_TRUE(::SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    ASSERT_TRUE(clearWriteProtection(file));
    EXPECT_EQ(isWriteProtected(file), false);
    // Clearing a file that is already writable also succeeds, so callers need not check first.
    EXPECT_TRUE(clearWriteProtection(file));

    // A missing file gives no answer at all rather than false, and clearing it fails.
    EXPECT_FALSE(isWriteProtected(folder / L"missing").has_value());
    EXPECT_FALSE(clearWriteProtection(folder / L"missing"));
}

TEST(WindowsFiles, AnyRegularFileIsRunnable) {
    const auto folder = wintest::makeTempFolder("exec");
    wintest::writeFile(folder / L"game.exe", "MZ");
    // Any regular file counts, even two bytes that form no real program; a folder and a missing
    // path do not.
    EXPECT_TRUE(ensureExecutable(folder / L"game.exe"));
    EXPECT_FALSE(ensureExecutable(folder));
    EXPECT_FALSE(ensureExecutable(folder / L"missing.exe"));
}

TEST(WindowsFiles, FileTimesCountFrom1970In100Nanoseconds) {
    const auto folder = wintest::makeTempFolder("times");
    const auto file = folder / L"tmp_old";
    wintest::writeFile(file, "x");
    // 2001-09-09 01:46:40 UTC is 10^9 seconds after 1970.
    const std::int64_t expected = 1'000'000'000LL * 10'000'000 + 1234567;
    ULARGE_INTEGER raw;
    // Adds the distance from the FILETIME epoch to the Unix epoch in 100-nanosecond units, giving
    // the value SetFileTime takes.
    raw.QuadPart = static_cast<ULONGLONG>(expected + 116'444'736'000'000'000LL);
    // FILETIME holds the 64-bit count as its low and high 32-bit halves, in that order.
    FILETIME time{raw.LowPart, raw.HighPart};
    {
        HANDLE handle = ::CreateFileW(file.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
        // Null creation and access times leave those unchanged; only the last-write time is set.
        ASSERT_TRUE(::SetFileTime(handle, nullptr, nullptr, &time));
        ::CloseHandle(handle);
    }
    EXPECT_EQ(lastWriteTime100ns(file), expected);
    EXPECT_FALSE(lastWriteTime100ns(folder / L"missing").has_value());
    // 2020-01-01 as a lower bound for "now".
    EXPECT_GT(currentTime100ns(), 1'577'836'800LL * 10'000'000);
}

TEST(WindowsFiles, OverwriteDirectReplacesTheContent) {
    const auto folder = wintest::makeTempFolder("direct");
    wintest::writeFile(folder / L"file", "a much longer old content");
    std::string error;
    // The old content is longer than the new, so the check also proves the file is cut to the new
    // length.
    ASSERT_TRUE(overwriteFileDirect(folder / L"file", "new", &error)) << error;
    EXPECT_EQ(wintest::readFile(folder / L"file"), "new");
    EXPECT_FALSE(overwriteFileDirect(folder / L"missing" / L"file", "x", &error));
    // A missing folder is not created; the error names the open call that failed.
    EXPECT_EQ(error.rfind("CreateFileW failed: ", 0), 0u) << error;
}

// Overlong names and names that are not valid UTF-16 are answered, never crash.
TEST(WindowsFiles, UnusualPathsAreAnsweredWithoutCrashing) {
    const auto folder = wintest::makeTempFolder("odd");
    const std::filesystem::path overlong = folder / std::wstring(40000, L'x');
    // 40000 characters exceed even the long-path limit of Windows, so each helper must refuse the
    // path instead of throwing.
    EXPECT_FALSE(probeWriteAccess(overlong));
    EXPECT_FALSE(isWriteProtected(overlong).has_value());
    EXPECT_FALSE(lastWriteTime100ns(overlong).has_value());
    EXPECT_FALSE(ensureExecutable(overlong));
    std::string error;
    EXPECT_FALSE(atomicReplace(overlong, folder / L"target", &error));
    // Even for a path like this, a reason must be given.
    EXPECT_FALSE(error.empty());

    const std::filesystem::path surrogate = folder / (std::wstring(L"bad") + L'\xD800' + L".cfg");
    // Whether the file system takes such a name is its own affair; a probe leaves nothing either way.
    probeWriteAccess(surrogate);
    // A lone high surrogate is not valid UTF-16; ensureExecutable must still answer false, and
    // nothing may remain in the folder.
    EXPECT_FALSE(ensureExecutable(surrogate));
    EXPECT_TRUE(namesIn(folder).empty());
}

}  // namespace
}  // namespace quenra::platform
