/*
 * Opens SDL_ttf fonts from in-memory face bytes and caches white text textures keyed by font and
 * string. font() hands out logical-size fonts and records each one's key, so deviceFont() can open
 * a matching face at the canvas's pixel scale. textWidth and textTexture first call
 * followCanvasScale, which drops device faces and textures when the scale changes. Logical fonts
 * stay open until destruction, which keeps their addresses valid as cache keys.
 */
#include "render/text_renderer.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "diag/log.h"

namespace quenra::render {
namespace {

// Past this many distinct texts the cache starts again, so changing texts cannot grow it forever.
constexpr std::size_t kMaximumCachedTexts = 2000;

}  // namespace

TextRenderer::TextRenderer(RenderInterface& canvas, FontFaceBytes faces) : canvas_(canvas), faces_(std::move(faces)) {
    // SDL_ttf is initialised here only if nothing else has done it, and initialisedTtf_ records
    // that, so the destructor calls TTF_Quit only for an initialisation this object made.
    if (!TTF_WasInit()) {
        if (TTF_Init() != 0) {
            diag::logError("SDL_ttf could not be initialised: {}", TTF_GetError());
            return;
        }
        initialisedTtf_ = true;
    }
}

TextRenderer::~TextRenderer() {
    // Textures go first, then device faces, then logical faces; every font is closed in this body,
    // before the member faces_ whose bytes they read is destroyed.
    clearTextCache();
    for (auto& [key, font] : deviceFonts_) {
        if (font) {
            TTF_CloseFont(font);
        }
    }
    deviceFonts_.clear();
    for (auto& [key, font] : fonts_) {
        if (font) {
            TTF_CloseFont(font);
        }
    }
    fonts_.clear();
    if (initialisedTtf_) {
        TTF_Quit();
    }
}

TTF_Font* TextRenderer::font(int pixelSize, bool bold) {
    const FontKey key{std::clamp(pixelSize, 1, 400), bold};
    if (const auto found = fonts_.find(key); found != fonts_.end()) {
        return found->second;
    }
    TTF_Font* opened = openFont(key);
    // Failed opens are cached as null too, so a missing face is not retried and logged on every
    // call; only opened fonts get a reverse entry for deviceFont.
    fonts_[key] = opened;
    if (opened) fontKeys_[opened] = key;
    return opened;
}

TTF_Font* TextRenderer::openFont(FontKey key) {
    const auto [pixelSize, bold] = key;
    const std::string& bytes = bold ? faces_.bold : faces_.regular;
    if (bytes.empty() || !TTF_WasInit()) return nullptr;
    // The stream reads straight from faces_ and is freed together with the font (freesrc 1), so
    // the face bytes must outlive every open font.
    SDL_RWops* stream = SDL_RWFromConstMem(bytes.data(), static_cast<int>(bytes.size()));
    TTF_Font* opened = stream ? TTF_OpenFontRW(stream, 1, pixelSize) : nullptr;
    if (opened) {
        TTF_SetFontHinting(opened, TTF_HINTING_LIGHT);
    } else {
        diag::logError("The {} Inter face could not be opened at {} px: {}", bold ? "bold" : "regular", pixelSize,
                       TTF_GetError());
    }
    return opened;
}

void TextRenderer::followCanvasScale() {
    const float scale = canvas_.pixelScale();
    // Any change triggers the rebuild; fonts_ is kept because logical sizes do not depend on the
    // scale.
    if (scale == scale_) return;
    clearTextCache();
    for (auto& [key, face] : deviceFonts_) {
        if (face) TTF_CloseFont(face);
    }
    deviceFonts_.clear();
    scale_ = scale;
}

TTF_Font* TextRenderer::deviceFont(TTF_Font* font) {
    if (!font || scale_ == 1.0f) return font;
    const auto known = fontKeys_.find(font);
    if (known == fontKeys_.end()) return font;
    const auto [pixelSize, bold] = known->second;
    // Example: a 14 px font at scale 1.5 maps to a 21 px face; at 1.25 a 13 px font gives 16.25,
    // rounded to 16.
    const FontKey key{std::clamp(static_cast<int>(std::lround(static_cast<float>(pixelSize) * scale_)), 1, 800), bold};
    if (const auto found = deviceFonts_.find(key); found != deviceFonts_.end()) {
        // A cached null means the scaled face failed, so the logical font draws unscaled instead.
        return found->second ? found->second : font;
    }
    TTF_Font* opened = openFont(key);
    deviceFonts_[key] = opened;
    return opened ? opened : font;
}

int TextRenderer::textWidth(TTF_Font* font, const std::string& text) {
    if (!font || text.empty()) {
        return 0;
    }
    followCanvasScale();
    TTF_Font* drawing = deviceFont(font);
    int width = 0;
    int height = 0;
    if (TTF_SizeUTF8(drawing, text.c_str(), &width, &height) != 0) {
        return 0;
    }
    if (drawing == font) return width;
    // Back to logical pixels, rounded up: 31 device pixels at 1.5 become 20.67, reported as 21.
    return static_cast<int>(std::ceil(static_cast<float>(width) / scale_));
}

TextRenderer::TextTexture TextRenderer::textTexture(TTF_Font* font, const std::string& text) {
    if (!font || text.empty()) {
        return {};
    }
    followCanvasScale();
    // The font's address identifies it in the key, so the same text in two fonts gets two entries.
    std::string key = fmt::format("{}|{}", static_cast<const void*>(font), text);
    if (const auto found = textures_.find(key); found != textures_.end()) {
        return found->second;
    }
    TextTexture made;
    // Text of only spaces, like text whose rendering fails, is still cached with texture 0, so it
    // is not tried again.
    if (text.find_first_not_of(' ') != std::string::npos) {
        TTF_Font* drawing = deviceFont(font);
        SDL_Surface* rendered = TTF_RenderUTF8_Blended(drawing, text.c_str(), SDL_Color{255, 255, 255, 255});
        SDL_Surface* rgba = rendered ? SDL_ConvertSurfaceFormat(rendered, SDL_PIXELFORMAT_ABGR8888, 0) : nullptr;
        if (rgba) {
            // Rows of the converted surface may carry padding; the canvas wants them packed.
            std::vector<unsigned char> packed(static_cast<std::size_t>(rgba->w) * rgba->h * 4);
            const auto* source = static_cast<const unsigned char*>(rgba->pixels);
            for (int row = 0; row < rgba->h; ++row) {
                std::copy_n(source + static_cast<std::size_t>(row) * rgba->pitch, static_cast<std::size_t>(rgba->w) * 4,
                            packed.data() + static_cast<std::size_t>(row) * rgba->w * 4);
            }
            made.texture = canvas_.generateTexture(packed, {rgba->w, rgba->h});
            made.width = rgba->w;
            made.height = rgba->h;
            const float shrink = drawing == font ? 1.0f : scale_;
            made.logicalWidth = static_cast<float>(rgba->w) / shrink;
            made.logicalHeight = static_cast<float>(rgba->h) / shrink;
            SDL_FreeSurface(rgba);
        }
        if (rendered) {
            SDL_FreeSurface(rendered);
        }
    }
    // Reaching the limit empties the whole cache, releasing every texture, before the new entry
    // goes in.
    if (textures_.size() >= kMaximumCachedTexts) {
        clearTextCache();
    }
    textures_.emplace(std::move(key), made);
    return made;
}

void TextRenderer::clearTextCache() {
    for (auto& [key, entry] : textures_) {
        if (entry.texture) {
            canvas_.releaseTexture(entry.texture);
        }
    }
    textures_.clear();
}

}  // namespace quenra::render
