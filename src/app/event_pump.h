#pragma once

#include <SDL.h>

namespace quenra::ui {
class PatcherUi;
}
namespace quenra::render {
class PatcherWindow;
}

namespace quenra::app {

// Takes every pending window event, first waiting up to `waitMs` milliseconds for one to arrive (0:
// no wait). Answers false at once when the user asked to close (a quit event, a window-close
// request, or a press on the page's "close" element); a press on "minimize" minimises `window`.
// The window moving to a monitor of another scale is sized for it. Pointer positions reach the UI
// in page pixels. Without a UI the events are dropped. `received`, when given, is set when any
// event arrived. UI thread only.
bool pumpEvents(render::PatcherWindow* window, ui::PatcherUi* ui, int waitMs = 0, bool* received = nullptr);

// Ends a wait in pumpEvents at once (a user event); any thread. Threads the UI thread waits for
// call it when they finish.
void wakeEventWait();

// Whether `window` can be seen (shown and not minimised).
bool windowVisible(SDL_Window* window);

}  // namespace quenra::app
