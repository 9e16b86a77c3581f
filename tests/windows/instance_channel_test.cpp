#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

const std::filesystem::path kUnusedChannel = L"QuenraPatcher.SingleInstance.v1.sock";

// A helper process that shows a window titled like the patcher's; `state` is "shown", "minimized"
// or "hidden". It ends with the test.
class TitledWindow : public wintest::SignalledHelper {
public:
    TitledWindow(const wchar_t* title, const wchar_t* state)
        : SignalledHelper(wintest::testProgramsDir() / L"show_titled_window.exe", {title, state}) {}

    // False when the helper ended first (no window system to show windows on).
    bool waitUntilShown() { return waitUntilReady(); }
};

#define START_WINDOW_OR_SKIP(window) \
    if (!(window).waitUntilShown()) GTEST_SKIP() << "no window system to show windows on"

TEST(WindowsInstanceChannel, NoPatcherWindowMeansNothingToBringForward) {
    EXPECT_FALSE(existingWindowIsVisible(kUnusedChannel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(kUnusedChannel));
}

TEST(WindowsInstanceChannel, VisiblePatcherWindowIsFoundAndBroughtForward) {
    TitledWindow patcher(L"Quenra Patcher", L"shown");
    START_WINDOW_OR_SKIP(patcher);
    EXPECT_TRUE(existingWindowIsVisible(kUnusedChannel));
    EXPECT_TRUE(requestRaiseOfExistingWindow(kUnusedChannel));
}

TEST(WindowsInstanceChannel, MinimisedPatcherWindowIsRestored) {
    TitledWindow patcher(L"Quenra Patcher", L"minimized");
    START_WINDOW_OR_SKIP(patcher);
    HWND window = ::FindWindowW(nullptr, L"Quenra Patcher");
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(::IsIconic(window));
    EXPECT_TRUE(requestRaiseOfExistingWindow(kUnusedChannel));
    EXPECT_FALSE(::IsIconic(window));
    EXPECT_TRUE(::IsWindowVisible(window));
}

// A patcher that has hidden its window is shutting down: the caller waits for its lock instead.
TEST(WindowsInstanceChannel, HiddenPatcherWindowIsNotBroughtForward) {
    TitledWindow patcher(L"Quenra Patcher", L"hidden");
    START_WINDOW_OR_SKIP(patcher);
    EXPECT_NE(::FindWindowW(nullptr, L"Quenra Patcher"), nullptr);
    EXPECT_FALSE(existingWindowIsVisible(kUnusedChannel));
    EXPECT_FALSE(requestRaiseOfExistingWindow(kUnusedChannel));
}

TEST(WindowsInstanceChannel, WindowWithAnotherTitleIsIgnored) {
    TitledWindow other(L"Quenra Patcher 2", L"shown");
    START_WINDOW_OR_SKIP(other);
    EXPECT_FALSE(existingWindowIsVisible(kUnusedChannel));
}

TEST(WindowsInstanceChannel, ServerStartsWithoutAChannelAndNeverAsksForARaise) {
    InstanceChannelServer server;
    EXPECT_TRUE(server.start(instanceChannelFile(wintest::isolatedRoot() / L"QuenraPatcher.SingleInstance.v1.lock")));
    server.setWindowVisible(true);
    EXPECT_FALSE(server.takeRaiseRequest());
    server.stop();
}

}  // namespace
}  // namespace quenra::platform
