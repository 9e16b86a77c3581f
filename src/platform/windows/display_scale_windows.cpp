#include "platform/display_scale.h"

#include <windows.h>

// SDL is part of the full Windows program but not of every build of this layer (its tests build
// without it).
#if __has_include(<SDL.h>)
#include <SDL.h>
#include <SDL_syswm.h>
#define QUENRA_HAVE_SDL 1
#endif

namespace quenra::platform {
namespace {

constexpr float kBaseDotsPerInch = 96.0f;

// GetDpiForWindow exists from Windows 10 1607; before that every monitor has the system's DPI.
UINT windowDotsPerInch(HWND window) {
    using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
    static const auto getDpiForWindow = reinterpret_cast<GetDpiForWindowFunction>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetDpiForWindow")));
    if (window && getDpiForWindow) {
        if (const UINT dotsPerInch = getDpiForWindow(window)) return dotsPerInch;
    }
    HDC screen = GetDC(nullptr);
    if (!screen) return 0;
    const int dotsPerInch = GetDeviceCaps(screen, LOGPIXELSX);
    ReleaseDC(nullptr, screen);
    return dotsPerInch > 0 ? static_cast<UINT>(dotsPerInch) : 0;
}

HWND nativeWindow([[maybe_unused]] SDL_Window* window) {
#ifdef QUENRA_HAVE_SDL
    if (!window) return nullptr;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_WINDOWS) return nullptr;
    return info.info.win.window;
#else
    return nullptr;
#endif
}

}  // namespace

float systemDisplayScale(SDL_Window* window) {
    const UINT dotsPerInch = windowDotsPerInch(nativeWindow(window));
    return dotsPerInch ? static_cast<float>(dotsPerInch) / kBaseDotsPerInch : 1.0f;
}

}  // namespace quenra::platform
