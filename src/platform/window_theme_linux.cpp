/*
 * Marks an SDL window for a dark title bar on X11 by writing the _GTK_THEME_VARIANT property,
 * through libX11 functions looked up once at run time. applyDarkTitleBar first asks SDL for the
 * native window. It then reports the case that stopped it: no native handle, a Wayland window, or
 * missing libX11 functions or atoms.
 */
#include "platform/window_theme.h"

#include <SDL.h>
#include <SDL_syswm.h>

namespace quenra::platform {
namespace {

// libX11 is loaded at run time, as SDL itself does, so the program does not link it.
using InternAtomFunction = Atom (*)(Display*, const char*, Bool);
using ChangePropertyFunction = int (*)(Display*, Window, Atom, Atom, int, int, const unsigned char*, int);
using FlushFunction = int (*)(Display*);

// Each pointer stays null when the library or that symbol is missing; callers check all three
// before use.
struct X11Functions {
    void* library = nullptr;
    InternAtomFunction internAtom = nullptr;
    ChangePropertyFunction changeProperty = nullptr;
    FlushFunction flush = nullptr;
};

const X11Functions& x11Functions() {
    // A function-local static, built once even with several callers. The library is never
    // unloaded, so the pointers stay valid.
    static const X11Functions functions = [] {
        X11Functions loaded;
        loaded.library = SDL_LoadObject("libX11.so.6");
        if (!loaded.library) {
            return loaded;
        }
        loaded.internAtom = reinterpret_cast<InternAtomFunction>(SDL_LoadFunction(loaded.library, "XInternAtom"));
        loaded.changeProperty =
            reinterpret_cast<ChangePropertyFunction>(SDL_LoadFunction(loaded.library, "XChangeProperty"));
        loaded.flush = reinterpret_cast<FlushFunction>(SDL_LoadFunction(loaded.library, "XFlush"));
        return loaded;
    }();
    return functions;
}

}  // namespace

DarkTitleBarResult applyDarkTitleBar(SDL_Window* window) {
    if (!window) {
        return DarkTitleBarResult::NoNativeHandle;
    }
    SDL_SysWMinfo info;
    // SDL_GetWindowWMInfo needs the version filled in first and checks it against the running SDL.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE) {
        return DarkTitleBarResult::NoNativeHandle;
    }
    if (info.subsystem != SDL_SYSWM_X11) {
        // A Wayland window exists but gets no request here, so it counts as Refused; any other
        // subsystem counts as NoNativeHandle.
        return info.subsystem == SDL_SYSWM_WAYLAND ? DarkTitleBarResult::Refused : DarkTitleBarResult::NoNativeHandle;
    }
    if (!info.info.x11.display || info.info.x11.window == 0) {
        return DarkTitleBarResult::NoNativeHandle;
    }
    const X11Functions& x11 = x11Functions();
    if (!x11.internAtom || !x11.changeProperty || !x11.flush) {
        return DarkTitleBarResult::Refused;
    }
    Display* display = info.info.x11.display;
    // With False the atom is created when it does not exist yet, so None comes back only on
    // failure.
    const Atom variant = x11.internAtom(display, "_GTK_THEME_VARIANT", False);
    const Atom utf8 = x11.internAtom(display, "UTF8_STRING", False);
    if (variant == None || utf8 == None) {
        return DarkTitleBarResult::Refused;
    }
    static const unsigned char kDark[] = "dark";
    // Format 8 with length 4 writes "dark" without its closing zero; PropModeReplace overwrites
    // any earlier value.
    x11.changeProperty(display, info.info.x11.window, variant, utf8, 8, PropModeReplace, kDark, 4);
    // Sends the request to the server now instead of at the next X call.
    x11.flush(display);
    return DarkTitleBarResult::Applied;
}

}  // namespace quenra::platform
