#include "platform/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/disk_space.h"
#include "platform/windows/module_path.h"
#include "platform/windows/wide_text.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

using wintest::ScopedEnvironmentVariable;

TEST(WindowsPaths, ExecutablePathNamesTheRunningTestProgram) {
    const auto path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), L"windows_platform_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

// The module name buffer starts at 512 units; a module deeper than that must still be found.
TEST(WindowsPaths, ModulePathLongerThanTheFirstBufferIsFound) {
    auto folder = wintest::makeTempFolder("long");
    while (folder.native().size() < 700) folder /= std::wstring(60, L'd');
    // Folders this deep need the extended-length form.
    const std::filesystem::path extended = L"\\\\?\\" + folder.native();
    std::filesystem::create_directories(extended);
    const auto copy = extended / L"report_executable_path.exe";
    std::filesystem::copy_file(wintest::testProgramsDir() / L"report_executable_path.exe", copy);

    // Loading the program as a module puts it at the long path without starting it.
    HMODULE module = ::LoadLibraryExW(copy.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    ASSERT_NE(module, nullptr) << ::GetLastError();
    const auto path = windows::moduleFilePath(module);
    ::FreeLibrary(module);
    EXPECT_GT(path.native().size(), 700u);
    EXPECT_EQ(path.filename(), L"report_executable_path.exe");
    EXPECT_NE(path.native().find(folder.relative_path().native()), std::wstring::npos) << path.string();
}

TEST(WindowsPaths, ExecutablePathOfAHelperProgramIsItsOwn) {
    const auto output = wintest::makeTempFolder("out") / L"path.txt";
    const auto program = wintest::testProgramsDir() / L"report_executable_path.exe";
    ASSERT_EQ(wintest::runProgram(program, {output.native()}), 0);
    const auto reported = windows::wideFromUtf8(wintest::readFile(output));
    ASSERT_TRUE(reported.has_value());
    EXPECT_EQ(std::filesystem::path(*reported).filename(), L"report_executable_path.exe");
}

TEST(WindowsPaths, TemporaryBaseIsTheUsersTempFolder) {
    const auto base = userTemporaryBase();
    ASSERT_TRUE(base.has_value());
    // GetTempPathW ends the folder with a separator.
    EXPECT_EQ((*base / L"").lexically_normal(), (wintest::isolatedRoot() / L"temp" / L"").lexically_normal());
}

// Without TMP and TEMP the system still names a temporary folder (the profile or Windows folder).
TEST(WindowsPaths, MissingTempVariablesStillGiveAnAbsoluteTemporaryFolder) {
    ScopedEnvironmentVariable noTmp(L"TMP", std::nullopt);
    ScopedEnvironmentVariable noTemp(L"TEMP", std::nullopt);
    const auto base = userTemporaryBase();
    ASSERT_TRUE(base.has_value());
    EXPECT_TRUE(base->is_absolute());
    EXPECT_EQ(systemTemporaryDirectory(), base);
}

TEST(WindowsPaths, StateBaseIsLocalAppData) {
    const auto base = userStateBase();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, wintest::isolatedRoot() / L"localappdata");
}

// The log then falls back to the temporary folder, the working folder and ".".
TEST(WindowsPaths, MissingOrEmptyLocalAppDataGivesNoStateBase) {
    for (const std::optional<std::wstring>& value : {std::optional<std::wstring>(), std::optional<std::wstring>(L"")}) {
        ScopedEnvironmentVariable localAppData(L"LOCALAPPDATA", value);
        EXPECT_FALSE(userStateBase().has_value()) << (value ? "empty" : "unset");
    }
}

// The patcher's own settings live beside its log, in the user's local application data.
TEST(WindowsPaths, ConfigBaseIsLocalAppDataAndNothingWithoutIt) {
    ASSERT_TRUE(userConfigBase().has_value());
    EXPECT_EQ(*userConfigBase(), wintest::isolatedRoot() / L"localappdata");
    ScopedEnvironmentVariable localAppData(L"LOCALAPPDATA", std::nullopt);
    EXPECT_FALSE(userConfigBase().has_value());
}

// The free space and the volume of a folder, also of one that does not exist yet.
TEST(WindowsPaths, DiskSpaceOfAFolderNamesItsVolume) {
    const auto space = fileSystemSpaceOf(wintest::isolatedRoot() / L"not-made-yet");
    ASSERT_TRUE(space.has_value());
    EXPECT_GT(space->availableBytes, 0u);
    EXPECT_TRUE(space->mountPoint.is_absolute());
    EXPECT_EQ(space->device, fileSystemSpaceOf(wintest::isolatedRoot())->device);
}

TEST(WindowsPaths, NoRuntimeFolderIsNeeded) { EXPECT_FALSE(userRuntimeDirectory().has_value()); }

}  // namespace
}  // namespace quenra::platform
