#include "platform/elevation.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/windows/wide_text.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

TEST(WindowsElevation, TokenElevationMatchesTheSystemsAnswer) {
    HANDLE token = nullptr;
    ASSERT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    const bool known = ::GetTokenInformation(token, TokenElevationType, &type, sizeof(type), &size);
    ::CloseHandle(token);
    ASSERT_TRUE(known);
    // A split token's limited half is never elevated; its full half always is.
    if (type == TokenElevationTypeLimited) {
        EXPECT_FALSE(isProcessElevated());
    } else if (type == TokenElevationTypeFull) {
        EXPECT_TRUE(isProcessElevated());
    }
}

// The copy is started through the shell with "--elevated" in the executable's own folder.
TEST(WindowsElevation, RelaunchStartsTheSameProgramWithTheMarkerInItsFolder) {
    const auto folder = wintest::makeTempFolder("elevate");
    const auto record = folder / L"record.txt";
    wintest::ScopedEnvironmentVariable recordVariable(L"QUENRA_TEST_RECORD", record.native());
    const auto program = wintest::testProgramsDir() / L"relaunch_elevated.exe";
    // Started from another working directory, so the copy's shows where the relaunch put it.
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    const int exitCode = wintest::runProgram(program, {});
    std::filesystem::current_path(previous);
    ASSERT_EQ(exitCode, 0);

    std::optional<std::string> text;
    for (int attempt = 0; attempt < 3000 && !text; ++attempt) {
        if (std::filesystem::exists(record))
            text = wintest::readFile(record);
        else
            ::Sleep(10);
    }
    ASSERT_TRUE(text.has_value());
    const auto expectedFolder = windows::utf8FromWide(wintest::testProgramsDir().native());
    ASSERT_TRUE(expectedFolder.has_value());
    EXPECT_EQ(text->substr(0, text->find('\n')), *expectedFolder);
    EXPECT_EQ(text->substr(text->find('\n') + 1), "elevated\n");
}

}  // namespace
}  // namespace quenra::platform
