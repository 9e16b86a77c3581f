#pragma once

#include <string>

#include <SDL.h>

namespace quenra::render {

// Gives the page the time and changes the pointer cursor.
class SystemInterface {
public:
    SystemInterface();
    ~SystemInterface();

    SystemInterface(const SystemInterface&) = delete;
    SystemInterface& operator=(const SystemInterface&) = delete;

    // Seconds since SDL was initialised.
    double elapsedTime() const;

    // "pointer" shows the hand, "default" or "" the arrow; other names leave the cursor as it is.
    void setMouseCursor(const std::string& cursorName);

    // The name ("pointer" or "default") of the cursor last set, empty before any.
    const std::string& currentCursorName() const { return currentName_; }
    SDL_Cursor* pointerCursor() const { return pointerCursor_; }
    SDL_Cursor* defaultCursor() const { return defaultCursor_; }

private:
    SDL_Cursor* pointerCursor_ = nullptr;
    SDL_Cursor* defaultCursor_ = nullptr;
    std::string currentName_;
};

}  // namespace quenra::render
