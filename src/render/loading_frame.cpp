#include "render/loading_frame.h"

#include <array>

namespace quenra::render {
namespace {

constexpr int kTextPixels = 17;
// The page's status text colour.
constexpr SDL_Color kTextColour{230, 217, 192, 255};

}  // namespace

LoadingFrame::LoadingFrame(SDL_Window* window, SDL_Renderer* renderer, FontFaceBytes faces)
    : window_(window),
      canvas_(std::make_unique<RenderInterface>(window, renderer)),
      text_(std::make_unique<TextRenderer>(*canvas_, std::move(faces))) {}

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
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_, &width, &height);
    const float left = static_cast<float>((width - drawn.width) / 2);
    const float top = static_cast<float>((height - drawn.height) / 2);
    canvas_->drawRect(left, top, static_cast<float>(drawn.width), static_cast<float>(drawn.height), kTextColour,
                      drawn.texture);
}

}  // namespace quenra::render
