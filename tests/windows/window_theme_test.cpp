#include "platform/windows/dark_title_bar.h"

#include <gtest/gtest.h>

namespace quenra::platform {
namespace {

TEST(WindowsWindowTheme, NoWindowMeansNoNativeHandle) {
    EXPECT_EQ(windows::applyDarkTitleBarToWindow(nullptr), DarkTitleBarResult::NoNativeHandle);
}

// Whether DWM draws a dark bar depends on the Windows version; the request itself must be made and
// answered for a real top-level window.
TEST(WindowsWindowTheme, RealWindowGetsTheRequest) {
    HWND window = ::CreateWindowExW(0, L"STATIC", L"Quenra Patcher theme test", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                    nullptr, nullptr, ::GetModuleHandleW(nullptr), nullptr);
    if (!window) GTEST_SKIP() << "no window system to make windows on";
    const auto result = windows::applyDarkTitleBarToWindow(window);
    ::DestroyWindow(window);
    EXPECT_NE(result, DarkTitleBarResult::NoNativeHandle);
}

}  // namespace
}  // namespace quenra::platform
