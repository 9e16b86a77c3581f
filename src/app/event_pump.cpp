#include "app/event_pump.h"

#include "ui/patcher_ui.h"

namespace quenra::app {

bool pumpEvents(SDL_Window* window, ui::PatcherUi* ui) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        if (event.type == SDL_QUIT ||
            (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE)) {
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

}  // namespace quenra::app
