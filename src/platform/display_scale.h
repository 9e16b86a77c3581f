#pragma once

#include <optional>
#include <string_view>

struct SDL_Window;

// The desktop's scale for the screen a window is on: 1.0 at 96 dots per inch, 1.5 at 144, and so
// on. Main thread only.
namespace quenra::platform {

// Windows: the window's monitor's DPI (per-monitor aware), or the system DPI. Linux: GDK_SCALE
// when set, else Xft.dpi from the X server's resources (what GNOME, KDE and xrdb set), else 1.
float systemDisplayScale(SDL_Window* window);

// The scale an "Xft.dpi: 144" line in X resources gives (1.5); none without a usable line.
std::optional<float> scaleFromXResources(std::string_view resources);

// The scale GDK_SCALE gives: a whole number from 1 to 4; none for anything else.
std::optional<float> scaleFromGdkScale(const char* value);

}  // namespace quenra::platform
