/*
 * Chooses the scale for a window on Linux. GDK_SCALE wins when it is valid; next comes the X
 * server's resource string, read through a dynamically loaded XResourceManagerString; otherwise
 * the scale is 1.0. When the window is not on X11, or libX11 cannot be loaded, the X step gives
 * nothing.
 */
#include "platform/display_scale.h"

#include <cstdlib>

#include <SDL.h>
#include <SDL_syswm.h>

namespace quenra::platform {
namespace {

// libX11 is loaded at run time, as SDL itself does, so the program does not link it.
using ResourceManagerStringFunction = char* (*)(Display*);

ResourceManagerStringFunction resourceManagerString() {
    // Resolved once, on the first call; the library handle is never released, so the cached
    // pointer stays valid.
    static const ResourceManagerStringFunction function = [] {
        void* library = SDL_LoadObject("libX11.so.6");
        return library ? reinterpret_cast<ResourceManagerStringFunction>(
                             SDL_LoadFunction(library, "XResourceManagerString"))
                       : nullptr;
    }();
    return function;
}

std::optional<float> scaleFromXServer(SDL_Window* window) {
    if (!window) return std::nullopt;
    SDL_SysWMinfo info;
    // SDL needs the version filled in before SDL_GetWindowWMInfo will answer.
    SDL_VERSION(&info.version);
    if (SDL_GetWindowWMInfo(window, &info) != SDL_TRUE || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) {
        return std::nullopt;
    }
    const ResourceManagerStringFunction read = resourceManagerString();
    const char* resources = read ? read(info.info.x11.display) : nullptr;
    return resources ? scaleFromXResources(resources) : std::nullopt;
}

}  // namespace

float systemDisplayScale(SDL_Window* window) {
    if (const auto scale = scaleFromGdkScale(std::getenv("GDK_SCALE"))) return *scale;
    if (const auto scale = scaleFromXServer(window)) return *scale;
    return 1.0f;
}

}  // namespace quenra::platform
