#include "render/loading_frame.h"

#include <array>
#include <cmath>

#include "render/patcher_window.h"

namespace quenra::render {
namespace {

constexpr int kTextPixels = 17;
// The page's status text colour.
constexpr SDL_Color kTextColour{230, 217, 192, 255};

}  // namespace

LoadingFrame::LoadingFrame(SDL_Window* window, SDL_Renderer* renderer, FontFaceBytes faces, float pixelScale)
    : canvas_(std::make_unique<RenderInterface>(window, renderer)),
      text_(std::make_unique<TextRenderer>(*canvas_, std::move(faces))) {
    canvas_->setPixelScale(pixelScale);
}

LoadingFrame::~LoadingFrame() {
    // The text textures belong to the canvas: they go first.
    text_.reset();
    canvas_.reset();
}

void LoadingFrame::draw(const std::string& text) {
    canvas_->beginFrame();
    TTF_Font* font = text_->font(kTextPixels, false);
    if (!font || text.empty()) return;
    const TextRenderer::TextTexture drawn = text_->textTexture(font, text);
    if (drawn.texture == 0) return;
    // Whole device pixels, so the text's texture lands on the screen's grid unblurred.
    const float scale = canvas_->pixelScale();
    const float left = std::round((static_cast<float>(kWindowWidth) - drawn.logicalWidth) / 2.0f * scale) / scale;
    const float top = std::round((static_cast<float>(kWindowHeight) - drawn.logicalHeight) / 2.0f * scale) / scale;
    canvas_->drawRect(left, top, drawn.logicalWidth, drawn.logicalHeight, kTextColour, drawn.texture);
}

}  // namespace quenra::render
