#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <SDL_ttf.h>

#include "render/render_interface.h"

// Fonts (SDL2_ttf over the embedded Inter faces) and text drawn once into textures and reused.
// Text is rendered white and tinted by the vertex colour, so one texture serves every colour.
// Sizes are logical pixels; at the canvas's pixel scale each text is rasterized at the scaled size
// (a 14 px text at 150% from a 21 px face), so it stays sharp instead of being stretched.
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
    // Owned by this object. Its metrics are the layout's (logical pixels).
    TTF_Font* font(int pixelSize, bool bold);

    // The text's advance in logical pixels, as drawn at the current scale.
    int textWidth(TTF_Font* font, const std::string& text);

    struct TextTexture {
        TextureHandle texture = 0;
        int width = 0;  // device pixels of the texture
        int height = 0;
        float logicalWidth = 0.0f;  // the box it fills on the page
        float logicalHeight = 0.0f;
    };
    // The text drawn in white; texture 0 for text that shows nothing (blank, or failed).
    TextTexture textTexture(TTF_Font* font, const std::string& text);

    std::size_t cachedTextCount() const { return textures_.size(); }
    void clearTextCache();

private:
    using FontKey = std::pair<int, bool>;  // pixel size, bold
    TTF_Font* openFont(FontKey key);
    // The face that draws `font` at the canvas's scale (the font itself at 100%).
    TTF_Font* deviceFont(TTF_Font* font);
    // Drops what was rasterized for another scale.
    void followCanvasScale();

    RenderInterface& canvas_;
    FontFaceBytes faces_;
    std::map<FontKey, TTF_Font*> fonts_;
    std::unordered_map<const TTF_Font*, FontKey> fontKeys_;
    std::map<FontKey, TTF_Font*> deviceFonts_;
    float scale_ = 1.0f;
    std::unordered_map<std::string, TextTexture> textures_;
    bool initialisedTtf_ = false;
};

}  // namespace quenra::render
