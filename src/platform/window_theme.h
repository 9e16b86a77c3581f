#pragma once

struct SDL_Window;

// Asks the desktop to draw the window's title bar in its dark variant.
namespace quenra::platform {

enum class DarkTitleBarResult {
    Applied,         // the request was handed to the window system
    NoNativeHandle,  // the window system exposes no native window (offscreen, dummy drivers)
    Refused,         // a native window exists but the request could not be made
};

// On X11 sets the `_GTK_THEME_VARIANT` property of the window to "dark"; elsewhere answers
// NoNativeHandle or Refused without changing anything. Main thread only.
DarkTitleBarResult applyDarkTitleBar(SDL_Window* window);

}  // namespace quenra::platform
