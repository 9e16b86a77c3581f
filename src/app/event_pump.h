#pragma once

#include <SDL.h>

namespace quenra::ui {
class PatcherUi;
}

namespace quenra::app {

// Takes every pending window event. Answers false at once when the user asked to close (a quit
// event, a window-close request, or a press on the page's "close" element); a press on "minimize"
// minimises `window`. Without a UI the events are dropped. UI thread only.
bool pumpEvents(SDL_Window* window, ui::PatcherUi* ui);

}  // namespace quenra::app
