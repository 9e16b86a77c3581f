/*
 * Tests overwriteInPlace against the file sharing rules of Windows. It must succeed while another
 * handle has the file open for reading with read and write sharing, create a missing file and
 * truncate to empty content. On failure it must fill DirectWriteFailure with the failing step and
 * the Windows error, leaving the old content in place.
 */
#include "platform/direct_write.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

TEST(WindowsDirectWrite, OverwritesWhileAReaderHoldsTheFile) {
    const auto file = wintest::makeTempFolder("direct") / L"kolmar.cfg";
    wintest::writeFile(file, "WIDTH\t\t\t\t800\nHEIGHT\t\t\t\t600\n");
    // The game keeps its settings open for reading (sharing reading and writing).
    HANDLE reader = ::CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE);

    DirectWriteFailure failure;
    // The reader's handle is still open here; closing it first would hide a sharing failure.
    const bool written = overwriteInPlace(file, "WIDTH\t\t\t\t1024\n", &failure);
    ::CloseHandle(reader);
    ASSERT_TRUE(written) << failure.call << " " << failure.errorNumber;
    EXPECT_EQ(wintest::readFile(file), "WIDTH\t\t\t\t1024\n");
}

TEST(WindowsDirectWrite, CreatesAMissingFileAndWritesEmptyContent) {
    const auto folder = wintest::makeTempFolder("direct");
    ASSERT_TRUE(overwriteInPlace(folder / L"new.cfg", "x"));
    EXPECT_EQ(wintest::readFile(folder / L"new.cfg"), "x");
    // Overwriting the earlier x with nothing checks that old bytes are cut off, not left behind.
    ASSERT_TRUE(overwriteInPlace(folder / L"new.cfg", ""));
    EXPECT_EQ(wintest::readFile(folder / L"new.cfg"), "");
}

TEST(WindowsDirectWrite, FailedOpenNamesTheStepAndTheWindowsError) {
    const auto folder = wintest::makeTempFolder("direct");
    DirectWriteFailure failure;
    EXPECT_FALSE(overwriteInPlace(folder / L"missing" / L"kolmar.cfg", "x", &failure));
    EXPECT_EQ(failure.call, "open");
    // A missing parent folder is not created, so the open step fails with the path error.
    EXPECT_EQ(failure.errorNumber, ERROR_PATH_NOT_FOUND);

    // A writer that shares nothing blocks the overwrite without losing the old content.
    const auto file = folder / L"locked.cfg";
    wintest::writeFile(file, "old");
    // Share mode 0 denies every other opener, so the overwrite's own open fails with a sharing
    // violation.
    HANDLE holder =
        ::CreateFileW(file.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(overwriteInPlace(file, "new", &failure));
    ::CloseHandle(holder);
    EXPECT_EQ(failure.call, "open");
    EXPECT_EQ(failure.errorNumber, ERROR_SHARING_VIOLATION);
    EXPECT_EQ(wintest::readFile(file), "old");
}

}  // namespace
}  // namespace quenra::platform
