#include "app/event_pump.h"

#include <algorithm>
#include <string_view>

#include "render/patcher_window.h"
#include "ui/patcher_ui.h"

namespace quenra::app {
namespace {

// Video drivers that sleep in the system until an event arrives. With the others SDL's wait looks
// for events every millisecond, which alone costs more than an idle page should.
bool driverWaitsForEvents() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return false;
    const std::string_view name(driver);
    return name == "x11" || name == "wayland" || name == "windows" || name == "cocoa";
}

bool waitForEvent(SDL_Event& event, int waitMs) {
    if (driverWaitsForEvents()) return SDL_WaitEventTimeout(&event, waitMs) != 0;
    // Such drivers get no input from a person; only other threads wake the loop, so a look every
    // few milliseconds keeps that prompt at next to no cost.
    constexpr int kSliceMs = 10;
    const Uint64 deadline = SDL_GetTicks64() + static_cast<Uint64>(waitMs);
    for (;;) {
        if (SDL_PollEvent(&event)) return true;
        const Uint64 now = SDL_GetTicks64();
        if (now >= deadline) return false;
        SDL_Delay(static_cast<Uint32>(std::min<Uint64>(kSliceMs, deadline - now)));
    }
}

}  // namespace

bool pumpEvents(render::PatcherWindow* window, ui::PatcherUi* ui, int waitMs, bool* received) {
    SDL_Event event;
    bool have = waitMs > 0 ? waitForEvent(event, waitMs) : SDL_PollEvent(&event) != 0;
    for (; have; have = SDL_PollEvent(&event) != 0) {
        if (received) *received = true;
        if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            return false;
        }
        // Another monitor may have another scale; once shown, the window system knows the frame
        // it draws around the window, which must fit the work area too.
        const bool placementChanged =
            event.type == SDL_WINDOWEVENT && (event.window.event == SDL_WINDOWEVENT_DISPLAY_CHANGED ||
                                              event.window.event == SDL_WINDOWEVENT_SHOWN);
        if (placementChanged && window && window->refreshScale() && ui) ui->setPixelScale(window->scale());
        if (!ui) continue;
        const SDL_Event pageEvent = ui->pageEvent(event);
        ui->handleEvent(pageEvent);
        if (pageEvent.type == SDL_MOUSEBUTTONDOWN) {
            const auto id = ui->elementIdAt(pageEvent.button.x, pageEvent.button.y);
            if (id == "close") return false;
            if (id == "minimize" && window && window->window()) SDL_MinimizeWindow(window->window());
        }
    }
    return true;
}

void wakeEventWait() {
    SDL_Event event{};
    event.type = SDL_USEREVENT;
    SDL_PushEvent(&event);
}

bool windowVisible(SDL_Window* window) {
    if (!window) return false;
    const Uint32 flags = SDL_GetWindowFlags(window);
    return (flags & SDL_WINDOW_SHOWN) != 0 && (flags & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED)) == 0;
}

}  // namespace quenra::app
