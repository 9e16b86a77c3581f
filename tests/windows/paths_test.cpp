#include "platform/paths.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

TEST(WindowsPaths, ExecutablePathNamesTheRunningTestProgram) {
    const auto path = executablePath();
    ASSERT_FALSE(path.empty());
    EXPECT_TRUE(path.is_absolute());
    EXPECT_EQ(path.filename(), L"windows_platform_tests.exe");
    EXPECT_TRUE(std::filesystem::is_regular_file(path));
}

TEST(WindowsPaths, TemporaryBaseIsTheUsersTempFolder) {
    const auto base = userTemporaryBase();
    ASSERT_TRUE(base.has_value());
    // GetTempPathW ends the folder with a separator.
    EXPECT_EQ((*base / L"").lexically_normal(), (wintest::isolatedRoot() / L"temp" / L"").lexically_normal());
}

TEST(WindowsPaths, StateBaseIsLocalAppData) {
    const auto base = userStateBase();
    ASSERT_TRUE(base.has_value());
    EXPECT_EQ(*base, wintest::isolatedRoot() / L"localappdata");
}

}  // namespace
}  // namespace quenra::platform
