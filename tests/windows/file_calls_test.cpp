/*
 * Tests the fsx wrappers, called with std::filesystem's error_code signatures, on paths over 300
 * characters in a folder with spaces, parentheses and a non-ASCII letter. The fixture builds the
 * deep folder before each test. Its write and read helpers open streams through fs::streamPath so
 * that the long paths work for streams as well. Each test then runs status, copy, rename, remove
 * or canonical-form calls and checks both the result and the error_code.
 */
#include "platform/file_calls.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <fstream>
#include <string>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

namespace fs = platform::fsx;

// Two of these names nested give 240 characters alone, which with the temporary folder passes the
// 300 that SetUp asserts.
const std::wstring kLongName(120, L'n');

// The engine's file calls on game files whose paths are well past 260 characters, as a release
// nested in a deep game folder gives them.
class WindowsFileCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = wintest::makeTempFolder("calls") / L"Spiele Ordner (Pr\u00FCfung)" / kLongName / kLongName / L"data";
        ASSERT_GT(folder.native().size(), 300u);
        std::error_code error;
        // The first call must report that it made the folders; a second call on the same path
        // returns false without an error.
        ASSERT_TRUE(fs::create_directories(folder, error)) << error.message();
        ASSERT_FALSE(fs::create_directories(folder, error)) << "made twice";
        ASSERT_FALSE(error) << error.message();
    }

    void write(const fs::path& file, const std::string& bytes) {
        // A temporary stream, written and closed at the end of the statement, so later calls see
        // the bytes.
        std::ofstream(fs::streamPath(file), std::ios::binary | std::ios::trunc) << bytes;
    }

    std::string read(const fs::path& file) {
        std::ifstream stream(fs::streamPath(file), std::ios::binary);
        // Reads the whole file; a stream that failed to open yields an empty string.
        return {std::istreambuf_iterator<char>(stream), {}};
    }

    fs::path folder;
};

TEST_F(WindowsFileCallsTest, StatusSizeAndTimesOfLongPaths) {
    const fs::path file = folder / L"stone wall.tex";
    write(file, "stone");
    std::error_code error;
    EXPECT_EQ(fs::status(folder, error).type(), fs::file_type::directory);
    EXPECT_EQ(fs::symlink_status(file, error).type(), fs::file_type::regular);
    EXPECT_TRUE(fs::exists(file, error));
    EXPECT_TRUE(fs::is_regular_file(file, error));
    EXPECT_TRUE(fs::is_directory(folder, error));
    EXPECT_EQ(fs::file_size(file, error), 5u);
    EXPECT_EQ(fs::hard_link_count(file, error), 1u);
    EXPECT_FALSE(fs::is_empty(folder, error));
    EXPECT_FALSE(error) << error.message();
    // The absolute difference lets a clock slightly behind the file system pass as well.
    const auto age = std::chrono::file_clock::now() - fs::last_write_time(file, error);
    EXPECT_LT(std::chrono::abs(age), std::chrono::minutes(1));

    // Missing is an answer, not an error; a size of a folder is an error.
    const fs::path missing = folder / L"missing" / L"x.tex";
    EXPECT_EQ(fs::status(missing, error).type(), fs::file_type::not_found);
    EXPECT_FALSE(error) << error.message();
    EXPECT_FALSE(fs::exists(missing, error));
    // The error_code form reports failure as the all-ones value and sets error.
    EXPECT_EQ(fs::file_size(missing, error), static_cast<std::uintmax_t>(-1));
    EXPECT_TRUE(error);
    EXPECT_EQ(fs::file_size(folder, error), static_cast<std::uintmax_t>(-1));
    EXPECT_EQ(error, std::errc::is_a_directory);
}

TEST_F(WindowsFileCallsTest, CopyRenameAndRemoveLongPaths) {
    const fs::path file = folder / L"stone wall.tex";
    const fs::path copy = folder / L"stone wall.tex.part";
    write(file, "first");
    std::error_code error;
    ASSERT_TRUE(fs::copy_file(file, copy, fs::copy_options::none, error)) << error.message();
    EXPECT_FALSE(fs::copy_file(file, copy, fs::copy_options::none, error));
    EXPECT_EQ(error, std::errc::file_exists);

    write(copy, "second");
    fs::rename(copy, file, error);  // over the existing file, as an install does
    ASSERT_FALSE(error) << error.message();
    EXPECT_EQ(read(file), "second");
    EXPECT_FALSE(fs::exists(copy, error));

    EXPECT_TRUE(fs::remove(file, error));
    // A second remove answers false without an error, because the file is already gone.
    EXPECT_FALSE(fs::remove(file, error)) << "removed twice";
    EXPECT_FALSE(error) << error.message();
    EXPECT_TRUE(fs::is_empty(folder, error));
    // The folder is removed only because the is_empty check above found it empty.
    EXPECT_TRUE(fs::remove(folder, error)) << error.message();
    EXPECT_EQ(fs::status(folder, error).type(), fs::file_type::not_found);
}

TEST_F(WindowsFileCallsTest, CanonicalFormOfALongPathKeepsNoPrefixAndResolvesDots) {
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(folder, error);
    ASSERT_FALSE(error) << error.message();
    // The result must not begin with the long-path prefix, even though the path itself is that
    // long.
    EXPECT_EQ(canonical.native().rfind(L"\\\\?\\", 0), std::wstring::npos) << canonical;
    // Through a folder and back, into a part that does not exist yet.
    const fs::path winding = folder / L".." / L"data" / L"." / L"maps" / L"harbour.map";
    const fs::path resolved = fs::weakly_canonical(winding, error);
    ASSERT_FALSE(error) << error.message();
    // The .. and . steps cancel out, and the missing maps part is appended unchanged to the
    // canonical folder.
    EXPECT_EQ(resolved, canonical / L"maps" / L"harbour.map");
}

}  // namespace
}  // namespace quenra::platform
