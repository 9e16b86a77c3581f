#include "platform/window_theme.h"

#include <utility>

#include <dwmapi.h>

#include "platform/windows/dark_title_bar.h"

// SDL is part of the full Windows program but not of every build of this layer (its tests build
// without it): the SDL entry point exists only where SDL's headers do.
#if __has_include(<SDL.h>)
#include <SDL.h>
#include <SDL_syswm.h>
#define QUENRA_HAVE_SDL 1
#endif

namespace quenra::platform {
namespace {

// Attribute numbers of newer Windows SDKs than MinGW's headers know. Windows 10 1809 to 1909 know
// the dark mode only under the number it had before it was documented.
constexpr DWORD kUseImmersiveDarkMode = 20;
constexpr DWORD kUseImmersiveDarkModeBefore20H1 = 19;
constexpr DWORD kBorderColor = 34;
constexpr DWORD kCaptionColor = 35;
constexpr DWORD kTextColor = 36;

// Colour references hold red in the low byte.
constexpr DWORD kCaptionColour = 0x12171C;
constexpr DWORD kBorderColour = 0x1D364F;
constexpr DWORD kTextColour = 0xCFE3EE;

}  // namespace

DarkTitleBarResult windows::applyDarkTitleBarToWindow(HWND window) {
    if (!window) return DarkTitleBarResult::NoNativeHandle;
    const BOOL darkMode = TRUE;
    HRESULT result = ::DwmSetWindowAttribute(window, kUseImmersiveDarkMode, &darkMode, sizeof(darkMode));
    if (FAILED(result)) {
        result = ::DwmSetWindowAttribute(window, kUseImmersiveDarkModeBefore20H1, &darkMode, sizeof(darkMode));
    }
    for (const auto& [attribute, colour] :
         {std::pair{kCaptionColor, kCaptionColour}, std::pair{kBorderColor, kBorderColour},
          std::pair{kTextColor, kTextColour}}) {
        ::DwmSetWindowAttribute(window, attribute, &colour, sizeof(colour));
    }
    return FAILED(result) ? DarkTitleBarResult::Refused : DarkTitleBarResult::Applied;
}

#ifdef QUENRA_HAVE_SDL
DarkTitleBarResult applyDarkTitleBar(SDL_Window* window) {
    if (!window) return DarkTitleBarResult::NoNativeHandle;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) {
        return DarkTitleBarResult::NoNativeHandle;
    }
    return windows::applyDarkTitleBarToWindow(info.info.win.window);
}
#endif

}  // namespace quenra::platform
