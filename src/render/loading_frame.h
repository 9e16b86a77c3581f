#pragma once

#include <memory>
#include <string>

#include <SDL.h>

#include "render/render_interface.h"
#include "render/text_renderer.h"

// What the window shows before the page exists: the page's dark background and one line of status
// text in the player's language, so a slow or unreachable update server never leaves an empty window.
namespace quenra::render {

class LoadingFrame {
public:
    // Draws on `window` through `renderer` (null: OpenGL), with the page's own font faces, at the
    // window's pixel scale.
    LoadingFrame(SDL_Window* window, SDL_Renderer* renderer, FontFaceBytes faces, float pixelScale = 1.0f);
    ~LoadingFrame();
    LoadingFrame(const LoadingFrame&) = delete;
    LoadingFrame& operator=(const LoadingFrame&) = delete;

    // The window's scale changed (it was fitted to its screen once shown).
    void setPixelScale(float scale) { canvas_->setPixelScale(scale); }

    // Clears the frame and draws `text` centred; the caller presents it.
    void draw(const std::string& text);

private:
    std::unique_ptr<RenderInterface> canvas_;
    std::unique_ptr<TextRenderer> text_;
};

}  // namespace quenra::render
