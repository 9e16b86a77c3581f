#include "app/event_pump.h"

#include "ui/patcher_ui.h"

namespace quenra::app {

bool pumpEvents(SDL_Window* window, ui::PatcherUi* ui, int waitMs, bool* received) {
    SDL_Event event;
    bool have = waitMs > 0 ? SDL_WaitEventTimeout(&event, waitMs) != 0 : SDL_PollEvent(&event) != 0;
    for (; have; have = SDL_PollEvent(&event) != 0) {
        if (received) *received = true;
        if (event.type == SDL_QUIT || (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
            return false;
        }
        if (!ui) continue;
        ui->handleEvent(event);
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            const auto id = ui->elementIdAt(event.button.x, event.button.y);
            if (id == "close") return false;
            if (id == "minimize" && window) SDL_MinimizeWindow(window);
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
