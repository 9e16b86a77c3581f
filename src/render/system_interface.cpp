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

double SystemInterface::elapsedTime() const { return static_cast<double>(SDL_GetTicks64()) / 1000.0; }

void SystemInterface::setMouseCursor(const std::string& cursorName) {
    SDL_Cursor* wanted = nullptr;
    if (cursorName == "pointer") {
        wanted = pointerCursor_;
    } else if (cursorName.empty() || cursorName == "default" || cursorName == "auto") {
        wanted = defaultCursor_;
    } else {
        return;
    }
    if (wanted) {
        SDL_SetCursor(wanted);
    }
    current_ = wanted;
}

}  // namespace quenra::render
