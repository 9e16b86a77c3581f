#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <SDL_ttf.h>

#include "render/render_interface.h"

// Fonts (SDL2_ttf over the embedded Inter faces) and text drawn once into textures and reused.
// Text is rendered white and tinted by the vertex colour, so one texture serves every colour.
namespace quenra::render {

struct FontFaceBytes {
    std::string regular;  // the whole font file
    std::string bold;
};

class TextRenderer {
public:
    TextRenderer(RenderInterface& canvas, FontFaceBytes faces);
    ~TextRenderer();

    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;

    // Whether both faces opened (checked at the first size asked for).
    bool fontsAvailable() const { return !faces_.regular.empty() && !faces_.bold.empty(); }

    // A font of the pixel size, bold for weights of 600 and more; null when it cannot be opened.
    // Owned by this object.
    TTF_Font* font(int pixelSize, bool bold);

    int textWidth(TTF_Font* font, const std::string& text);

    struct TextTexture {
        TextureHandle texture = 0;
        int width = 0;
        int height = 0;
    };
    // The text drawn in white; texture 0 for text that shows nothing (blank, or failed).
    TextTexture textTexture(TTF_Font* font, const std::string& text);

    std::size_t cachedTextCount() const { return textures_.size(); }
    void clearTextCache();

private:
    RenderInterface& canvas_;
    FontFaceBytes faces_;
    std::map<std::pair<int, bool>, TTF_Font*> fonts_;
    std::unordered_map<std::string, TextTexture> textures_;
    bool initialisedTtf_ = false;
};

}  // namespace quenra::render
