#pragma once

#include <windows.h>

#include "platform/window_theme.h"

namespace quenra::platform::windows {

// Asks DWM for the dark title bar of `window`: dark mode on (attribute 20, else 19, its number on
// Windows 10 1809 to 1909), then the caption, border and text
// colours (their results are ignored). NoNativeHandle for a null handle, Refused when the dark-mode
// call fails, else Applied. The SDL entry point (applyDarkTitleBar) hands its window's handle here.
DarkTitleBarResult applyDarkTitleBarToWindow(HWND window);

}  // namespace quenra::platform::windows
