/*
 * Supplies page time from SDL's millisecond tick counter and switches between two SDL system
 * cursors, a hand and an arrow, which are created once at construction and freed at destruction;
 * setMouseCursor also records the name it applied.
 */
#include "render/system_interface.h"

namespace quenra::render {

SystemInterface::SystemInterface()
    : pointerCursor_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_HAND)),
      defaultCursor_(SDL_CreateSystemCursor(SDL_SYSTEM_CURSOR_ARROW)) {}

SystemInterface::~SystemInterface() {
    if (pointerCursor_) {
        SDL_FreeCursor(pointerCursor_);
    }
    if (defaultCursor_) {
        SDL_FreeCursor(defaultCursor_);
    }
}

// Milliseconds divided by 1000, so 1500 ticks read as 1.5 seconds.
double SystemInterface::elapsedTime() const { return static_cast<double>(SDL_GetTicks64()) / 1000.0; }

void SystemInterface::setMouseCursor(const std::string& cursorName) {
    // litehtml reports "auto" where no cursor was styled; it means the arrow too.
    const bool pointer = cursorName == "pointer";
    if (!pointer && !cursorName.empty() && cursorName != "default" && cursorName != "auto") {
        return;
    }
    SDL_Cursor* wanted = pointer ? pointerCursor_ : defaultCursor_;
    if (wanted) {
        SDL_SetCursor(wanted);
    }
    currentName_ = pointer ? "pointer" : "default";
}

}  // namespace quenra::render
