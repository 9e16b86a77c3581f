#include "platform/instance_channel.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

const std::filesystem::path kUnusedChannel = L"QuenraPatcher.SingleInstance.v1.sock";

// A helper process that shows a window titled like the patcher's.
class TitledWindow {
public:
    TitledWindow(const wchar_t* title, const wchar_t* state)
        : readyName_(eventName(L"ready")),
          stopName_(eventName(L"stop")),
          ready_(::CreateEventW(nullptr, TRUE, FALSE, readyName_.c_str())),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, stopName_.c_str())),
          child_(wintest::testProgramsDir() / L"show_titled_window.exe", {title, state, readyName_, stopName_}) {}
    ~TitledWindow() {
        ::SetEvent(stop_);
        child_.wait();
        ::CloseHandle(ready_);
        ::CloseHandle(stop_);
    }

    // False when the helper ended first (no window system to show windows on).
    bool waitUntilShown() {
        if (!child_.valid()) return false;
        HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, child_.id());
        HANDLE handles[2] = {ready_, process};
        const DWORD which = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        ::CloseHandle(process);
        return which == WAIT_OBJECT_0;
    }

private:
    static std::wstring eventName(const wchar_t* what) {
        static int counter = 0;
        return L"Local\\QuenraPatcherWindowTest." + std::to_wstring(::GetCurrentProcessId()) + L"." + what + L"." +
               std::to_wstring(++counter);
    }

    std::wstring readyName_;
    std::wstring stopName_;
    HANDLE ready_;
    HANDLE stop_;
    wintest::ChildProcess child_;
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
