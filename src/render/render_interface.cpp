/*
 * Draws the page through one of three paths, fixed at construction. When an SDL renderer is given,
 * every method goes through SDL's renderer; otherwise it uses raw OpenGL, with a shader program
 * when one builds and the fixed pipeline when not. The page works in logical pixels of the 1146 x
 * 729 window: scale_ turns them into device pixels on the SDL path, and the shader path passes the
 * logical size to the shader. Compiled geometry is kept as copies under numeric handles. A layer
 * caches a drawn page as a texture: beginLayerDraw, the page's draws and endLayerDraw fill it, and
 * drawLayer repaints it until discardLayer or a scale change drops it.
 */
#include "render/render_interface.h"

#include <algorithm>
#include <cmath>

#include <SDL_opengl.h>

#include "diag/log.h"
#include "render/display_scale.h"
#include "render/patcher_window.h"
#include "render/shader_program.h"

namespace quenra::render {

// Whether a renderer is passed decides the path for the object's whole life. On the OpenGL side,
// ShaderChoice can force the fixed pipeline, and a failed shader build leaves shaderProgram_ null
// with the same result.
RenderInterface::RenderInterface(SDL_Window* window, SDL_Renderer* renderer, ShaderChoice shaders)
    : window_(window), renderer_(renderer) {
    if (renderer_) {
        // Untextured SDL geometry blends with the renderer's draw blend mode.
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        SDL_RendererInfo info;
        const char* name = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name ? info.name : "unknown";
        diag::logInfo("Page rendering uses the SDL '{}' path", name);
        return;
    }
    if (shaders == ShaderChoice::UseWhenAvailable) {
        shaderProgram_ = ShaderProgram::build();
    }
    if (shaderProgram_) {
        // The fixed-pipeline client arrays would otherwise stay enabled with no data behind them.
        glDisableClientState(GL_VERTEX_ARRAY);
        glDisableClientState(GL_COLOR_ARRAY);
        glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        diag::logLine("INFO", "Page rendering uses the OpenGL 2.1 shader path");
    } else {
        diag::logLine("WARN", "OpenGL shaders are unavailable; page rendering uses the fixed-pipeline fallback");
    }
}

// Releases the layer's SDL or OpenGL texture through discardLayer before dropping the geometry
// copies and the shader program.
RenderInterface::~RenderInterface() {
    discardLayer();
    geometry_.clear();
    shaderProgram_.reset();
}

DrawingPath RenderInterface::path() const {
    if (renderer_) {
        return DrawingPath::SdlRenderer;
    }
    return shaderProgram_ ? DrawingPath::OpenGLShader : DrawingPath::OpenGLFixedPipeline;
}

// Copies the vertices and indices, so the caller may free its own. Returns 0, meaning no geometry,
// for empty input or for any index outside the vertex list, such as index 4 with 4 vertices.
GeometryHandle RenderInterface::compileGeometry(std::span<const Vertex> vertices, std::span<const int> indices) {
    if (vertices.empty() || indices.empty()) {
        return 0;
    }
    for (const int index : indices) {
        if (index < 0 || static_cast<std::size_t>(index) >= vertices.size()) {
            diag::logLine("ERROR", "The page submitted compiled geometry with an invalid vertex index");
            return 0;
        }
    }
    // 0 is never handed out: a next value of 0 becomes 1.
    GeometryHandle handle = nextGeometryHandle_ + 1;
    if (handle == 0) {
        handle = 1;
    }
    nextGeometryHandle_ = handle;
    geometry_[handle] = CompiledGeometry{{vertices.begin(), vertices.end()}, {indices.begin(), indices.end()}};
    return handle;
}

// An unknown or released handle draws nothing. The translation is in logical pixels and is added
// to each vertex before scaling.
void RenderInterface::renderGeometry(GeometryHandle handle, float translateX, float translateY, TextureHandle texture) {
    const auto found = geometry_.find(handle);
    if (found == geometry_.end() || found->second.vertices.empty() || found->second.indices.empty()) {
        return;
    }
    const CompiledGeometry& compiled = found->second;
    if (renderer_) {
        drawSdl(compiled.vertices, compiled.indices, translateX, translateY, texture);
    } else {
        drawOpenGL(compiled.vertices.data(), compiled.indices.data(), static_cast<int>(compiled.indices.size()),
                   translateX, translateY, texture);
    }
}

void RenderInterface::releaseGeometry(GeometryHandle handle) { geometry_.erase(handle); }

// Draws without keeping anything. On the SDL path, drawSdl skips any list that holds a negative or
// out-of-range index.
void RenderInterface::drawTriangles(std::span<const Vertex> vertices, std::span<const int> indices,
                                    TextureHandle texture) {
    if (vertices.empty() || indices.empty()) {
        return;
    }
    if (renderer_) {
        drawSdl(vertices, indices, 0.0f, 0.0f, texture);
    } else {
        drawOpenGL(vertices.data(), indices.data(), static_cast<int>(indices.size()), 0.0f, 0.0f, texture);
    }
}

void RenderInterface::drawRect(float x, float y, float width, float height, SDL_Color colour, TextureHandle texture,
                               float u0, float v0, float u1, float v1) {
    // A zero or negative size, or a colour with alpha 0, draws nothing on every path.
    if (width <= 0.0f || height <= 0.0f || colour.a == 0) {
        return;
    }
    if (renderer_) {
        // Rectangles are the bulk of a page; SDL's own rectangle calls are far cheaper than
        // triangles on the software renderer.
        const SDL_FRect target{x * scale_, y * scale_, width * scale_, height * scale_};
        // At scale 1.5, a rect at 10,20 of 100 x 40 fills the device pixels at 15,30 of 150 x 60.
        // Texture 0 means a plain fill in the colour.
        if (texture == 0) {
            SDL_SetRenderDrawColor(renderer_, colour.r, colour.g, colour.b, colour.a);
            SDL_RenderFillRectF(renderer_, &target);
            return;
        }
        // On this path, a texture handle is the SDL_Texture pointer itself.
        auto* sdlTexture = reinterpret_cast<SDL_Texture*>(texture);
        int textureWidth = 0;
        int textureHeight = 0;
        if (SDL_QueryTexture(sdlTexture, nullptr, nullptr, &textureWidth, &textureHeight) != 0) {
            return;
        }
        // The UVs become a source rect in texels: u0 0.25 and u1 0.75 on a 256-wide texture give x
        // 64 and width 128. A rect that rounds to no width or height draws nothing.
        const SDL_Rect source{static_cast<int>(std::lround(u0 * static_cast<float>(textureWidth))),
                              static_cast<int>(std::lround(v0 * static_cast<float>(textureHeight))),
                              static_cast<int>(std::lround((u1 - u0) * static_cast<float>(textureWidth))),
                              static_cast<int>(std::lround((v1 - v0) * static_cast<float>(textureHeight)))};
        if (source.w <= 0 || source.h <= 0) {
            return;
        }
        // The colour tints the texture and its alpha fades it for this copy only. Both mods go
        // back to 255 afterwards, so later draws of the same texture are untouched.
        SDL_SetTextureColorMod(sdlTexture, colour.r, colour.g, colour.b);
        SDL_SetTextureAlphaMod(sdlTexture, colour.a);
        SDL_RenderCopyF(renderer_, sdlTexture, &source, &target);
        SDL_SetTextureColorMod(sdlTexture, 255, 255, 255);
        SDL_SetTextureAlphaMod(sdlTexture, 255);
        return;
    }
    // On the OpenGL paths, the rect becomes two triangles over its corners in logical pixels,
    // 0-1-2 and 0-2-3, with the colour on every corner.
    const Vertex corners[4] = {
        {x, y, colour.r, colour.g, colour.b, colour.a, u0, v0},
        {x + width, y, colour.r, colour.g, colour.b, colour.a, u1, v0},
        {x + width, y + height, colour.r, colour.g, colour.b, colour.a, u1, v1},
        {x, y + height, colour.r, colour.g, colour.b, colour.a, u0, v1},
    };
    static constexpr int kQuad[6] = {0, 1, 2, 0, 2, 3};
    drawOpenGL(corners, kQuad, 6, 0.0f, 0.0f, texture);
}

// Converts only vertices 0 up to the largest index into SDL_Vertex, using the reused sdlVertices_
// buffer. A negative index, or one past the vertex list, drops the whole draw.
void RenderInterface::drawSdl(std::span<const Vertex> vertices, std::span<const int> indices, float translateX,
                              float translateY, TextureHandle texture) {
    int largest = -1;
    for (const int index : indices) {
        if (index < 0) {
            return;
        }
        largest = std::max(largest, index);
    }
    if (largest < 0 || static_cast<std::size_t>(largest) >= vertices.size()) {
        return;
    }
    const auto count = static_cast<std::size_t>(largest) + 1;
    sdlVertices_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        const Vertex& source = vertices[i];
        SDL_Vertex& target = sdlVertices_[i];
        // The translation is added before scaling: x 10 moved by 5 at scale 2 lands at device x
        // 30.
        target.position = {(source.x + translateX) * scale_, (source.y + translateY) * scale_};
        target.color = {source.red, source.green, source.blue, source.alpha};
        target.tex_coord = {source.u, source.v};
    }
    SDL_RenderGeometry(renderer_, reinterpret_cast<SDL_Texture*>(texture), sdlVertices_.data(),
                       static_cast<int>(count), indices.data(), static_cast<int>(indices.size()));
}

// A NaN, zero or negative scale fails the test and is ignored, as is the current scale. A new
// scale drops the layer, because the layer holds device pixels at the old size.
void RenderInterface::setPixelScale(float scale) {
    if (!(scale > 0.0f) || scale == scale_) return;
    scale_ = scale;
    discardLayer();
}

// Divides the window size by the scale and rounds, so 1719 x 1094 at 1.5 gives 1146 x 729. With no
// window, or a result under 1, it falls back to the fixed window size.
void RenderInterface::logicalSize(int& width, int& height) const {
    width = 0;
    height = 0;
    if (window_) {
        SDL_GetWindowSize(window_, &width, &height);
        width = static_cast<int>(std::lround(static_cast<float>(width) / scale_));
        height = static_cast<int>(std::lround(static_cast<float>(height) / scale_));
    }
    if (width < 1 || height < 1) {
        width = kWindowWidth;
        height = kWindowHeight;
    }
}

void RenderInterface::drawOpenGL(const Vertex* vertices, const int* indices, int indexCount, float translateX,
                                 float translateY, TextureHandle texture) {
    const auto textureName = static_cast<GLuint>(texture);
    // The shader maps logical pixels to the viewport using the logical size, and adds the
    // translation. The blend, texture binding, arrays and program are all undone after the draw,
    // so every call starts from the same state.
    if (shaderProgram_) {
        int width = 0;
        int height = 0;
        logicalSize(width, height);
        shaderProgram_->use(translateX, translateY, static_cast<float>(width), static_cast<float>(height),
                            textureName != 0);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBindTexture(GL_TEXTURE_2D, textureName);
        shaderProgram_->enableVertexArrays(vertices);
        glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, indices);
        shaderProgram_->disableVertexArrays();
        glBindTexture(GL_TEXTURE_2D, 0);
        shaderProgram_->release();
        glDisable(GL_BLEND);
        return;
    }
    // On the fixed pipeline, the translation goes on the matrix stack and is popped afterwards.
    // The arrays read Vertex as 20-byte records: x and y floats at 0, four colour bytes at 8, and
    // u and v floats at 12.
    glPushMatrix();
    glTranslatef(translateX, translateY, 0.0f);
    const auto* bytes = reinterpret_cast<const unsigned char*>(vertices);
    glVertexPointer(2, GL_FLOAT, 20, bytes);
    glColorPointer(4, GL_UNSIGNED_BYTE, 20, bytes + 8);
    glTexCoordPointer(2, GL_FLOAT, 20, bytes + 12);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    // Texturing is switched on only for a non-zero texture name, so untextured geometry shows its
    // vertex colours alone.
    if (textureName != 0) {
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, textureName);
    }
    glDrawElements(GL_TRIANGLES, indexCount, GL_UNSIGNED_INT, indices);
    if (textureName != 0) {
        glDisable(GL_TEXTURE_2D);
    }
    glDisable(GL_BLEND);
    glPopMatrix();
}

// On the SDL path, enabling does nothing until setScissorRegion sets a clip; disabling removes the
// clip.
void RenderInterface::enableScissorRegion(bool enable) {
    if (renderer_) {
        if (!enable) {
            SDL_RenderSetClipRect(renderer_, nullptr);
        }
        return;
    }
    if (enable) {
        glEnable(GL_SCISSOR_TEST);
    } else {
        glDisable(GL_SCISSOR_TEST);
    }
}

void RenderInterface::setScissorRegion(int left, int top, int right, int bottom) {
    if (renderer_) {
        // Uses floor for the top-left edges and ceil for the bottom-right edges, so a partly
        // covered device pixel stays inside. For example, 3 to 7 at scale 1.5 gives x 4 and width
        // 11 - 4 = 7. A reversed region clips to nothing.
        const auto x = static_cast<int>(std::floor(static_cast<float>(left) * scale_));
        const auto y = static_cast<int>(std::floor(static_cast<float>(top) * scale_));
        const int width = static_cast<int>(std::ceil(static_cast<float>(right) * scale_)) - x;
        const int height = static_cast<int>(std::ceil(static_cast<float>(bottom) * scale_)) - y;
        const SDL_Rect clip{x, y, width < 1 ? 0 : width, height < 1 ? 0 : height};
        SDL_RenderSetClipRect(renderer_, &clip);
        return;
    }
    DrawableBox box;
    // When the box cannot be worked out, the previous scissor box stays in place.
    if (drawableBox(left, top, right, bottom, box)) {
        glScissor(box.x, box.y, box.width, box.height);
    }
}

// Maps a logical region to drawable pixels per axis, then flips it, because OpenGL counts rows
// from the bottom. With 1146 x 729 logical pixels on a 2292 x 1458 drawable, top 10 and bottom 30
// give y 20 and height 40, so the box starts at row 1458 - 40 - 20 = 1398.
bool RenderInterface::drawableBox(int left, int top, int right, int bottom, DrawableBox& box) const {
    int logicalWidth = 0;
    int logicalHeight = 0;
    int pixelWidth = 0;
    int pixelHeight = 0;
    if (!window_) {
        return false;
    }
    logicalSize(logicalWidth, logicalHeight);
    SDL_GL_GetDrawableSize(window_, &pixelWidth, &pixelHeight);
    if (logicalWidth <= 0 || logicalHeight <= 0 || pixelWidth <= 0 || pixelHeight <= 0) {
        return false;
    }
    const float scaleX = static_cast<float>(pixelWidth) / static_cast<float>(logicalWidth);
    const float scaleY = static_cast<float>(pixelHeight) / static_cast<float>(logicalHeight);
    const auto x = static_cast<int>(std::lround(static_cast<float>(left) * scaleX));
    const auto y = static_cast<int>(std::lround(static_cast<float>(top) * scaleY));
    const auto w = static_cast<int>(std::lround(static_cast<float>(right - left) * scaleX));
    const auto h = static_cast<int>(std::lround(static_cast<float>(bottom - top) * scaleY));
    box = DrawableBox{x, pixelHeight - h - y, w < 1 ? 0 : w, h < 1 ? 0 : h};
    return true;
}

// The clip or scissor is dropped first so the clear covers the whole frame. Both paths clear to
// the same colour, 23, 19 and 14 out of 255.
void RenderInterface::beginFrame() {
    if (renderer_) {
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, 23, 19, 14, 255);
        SDL_RenderClear(renderer_);
        return;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(0.09f, 0.075f, 0.055f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
}

// An unknown handle gives a default TextureDimensions.
TextureDimensions RenderInterface::textureSize(TextureHandle texture) const {
    const auto found = textureSizes_.find(texture);
    return found == textureSizes_.end() ? TextureDimensions{} : found->second;
}

// Returns 4 bytes per pixel, rows top first, with width and height set. On any failure, both stay
// 0 and the vector is empty.
std::vector<unsigned char> RenderInterface::readPixels(int& width, int& height) {
    std::vector<unsigned char> pixels;
    width = 0;
    height = 0;
    if (renderer_) {
        if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) {
            width = height = 0;
            return pixels;
        }
        // While a render target is set, such as during a layer draw, the read covers that
        // texture's size instead of the output's.
        SDL_Texture* target = SDL_GetRenderTarget(renderer_);
        if (target) {
            SDL_QueryTexture(target, nullptr, nullptr, &width, &height);
        }
        pixels.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4) != 0) {
            width = height = 0;
            pixels.clear();
        }
        return pixels;
    }
    if (!window_) {
        return pixels;
    }
    SDL_GL_GetDrawableSize(window_, &width, &height);
    if (width <= 0 || height <= 0) {
        width = height = 0;
        return pixels;
    }
    // glReadPixels fills rows bottom first, so they are copied into pixels in reverse order. Pack
    // alignment 1 keeps each row at exactly width * 4 bytes.
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    std::vector<unsigned char> bottomUp(rowBytes * static_cast<std::size_t>(height));
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    pixels.resize(bottomUp.size());
    for (int row = 0; row < height; ++row) {
        std::copy_n(bottomUp.data() + static_cast<std::size_t>(height - 1 - row) * rowBytes, rowBytes,
                    pixels.data() + static_cast<std::size_t>(row) * rowBytes);
    }
    return pixels;
}

bool RenderInterface::beginLayerDraw() {
    if (renderer_) {
        // The layer holds device pixels: as large as the window's drawing surface.
        int width = 0;
        int height = 0;
        // If the output size cannot be read, the window size at the current scale is used.
        if (SDL_GetRendererOutputSize(renderer_, &width, &height) != 0 || width <= 0 || height <= 0) {
            width = scaledLength(kWindowWidth, scale_);
            height = scaledLength(kWindowHeight, scale_);
        }
        // A texture of a different size is replaced. Blend mode none makes drawLayer's copy
        // overwrite the frame instead of mixing with it.
        if (layerTexture_ && (width != layerTextureWidth_ || height != layerTextureHeight_)) discardLayer();
        if (!layerTexture_) {
            layerTexture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_TARGET, width, height);
            if (!layerTexture_) {
                return false;
            }
            layerTextureWidth_ = width;
            layerTextureHeight_ = height;
            SDL_SetTextureBlendMode(layerTexture_, SDL_BLENDMODE_NONE);
        }
        if (SDL_SetRenderTarget(renderer_, layerTexture_) != 0) {
            return false;
        }
        SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
        drawingLayer_ = true;
        return true;
    }
    // OpenGL: the page is drawn into the back buffer as usual and copied into the layer after.
    int width = 0;
    int height = 0;
    SDL_GL_GetDrawableSize(window_, &width, &height);
    if (width <= 0 || height <= 0) {
        return false;
    }
    // A new texture is made only when none exists or the drawable size has changed.
    if (!layerGlTexture_ || width != layerDrawableWidth_ || height != layerDrawableHeight_) {
        discardLayer();
        GLint maximum = 0;
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maximum);
        // Without non-power-of-two support, the texture may be larger than the drawable, and
        // drawLayer then samples only the drawable's share of it. If either fitted side comes out
        // smaller than the drawable, no layer is made.
        const bool anySize = supportsNonPowerOfTwoTextures(reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                                                           reinterpret_cast<const char*>(glGetString(GL_EXTENSIONS)));
        const int textureWidth = fitTextureSize(width, maximum, anySize);
        const int textureHeight = fitTextureSize(height, maximum, anySize);
        if (textureWidth < width || textureHeight < height) {
            return false;
        }
        // Pending errors are drained first, so the check after glTexImage2D sees only errors from
        // making this texture.
        while (glGetError() != GL_NO_ERROR) {
        }
        GLuint name = 0;
        glGenTextures(1, &name);
        if (name == 0) {
            return false;
        }
        glBindTexture(GL_TEXTURE_2D, name);
        // Nearest filtering is used because the layer is shown back at one texel per drawable
        // pixel.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, textureWidth, textureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, nullptr);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glBindTexture(GL_TEXTURE_2D, 0);
        if (glGetError() != GL_NO_ERROR) {
            glDeleteTextures(1, &name);
            return false;
        }
        layerGlTexture_ = name;
        layerTextureWidth_ = textureWidth;
        layerTextureHeight_ = textureHeight;
        layerDrawableWidth_ = width;
        layerDrawableHeight_ = height;
    }
    drawingLayer_ = true;
    return true;
}

void RenderInterface::endLayerDraw() {
    if (!drawingLayer_) {
        return;
    }
    drawingLayer_ = false;
    // On SDL, the layer texture already holds the drawing. On OpenGL, the whole drawable is copied
    // from the back buffer into the texture's lower-left corner.
    if (renderer_) {
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_SetRenderTarget(renderer_, nullptr);
        layerReady_ = true;
        return;
    }
    glDisable(GL_SCISSOR_TEST);
    glBindTexture(GL_TEXTURE_2D, layerGlTexture_);
    glCopyTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, 0, 0, layerDrawableWidth_, layerDrawableHeight_);
    glBindTexture(GL_TEXTURE_2D, 0);
    layerReady_ = true;
}

// Copies only a changed box into a layer that is already filled. The SDL path, a layer not yet
// filled, or a box that cannot be worked out all fall back to the full endLayerDraw.
void RenderInterface::endLayerDraw(int left, int top, int right, int bottom) {
    DrawableBox box;
    if (renderer_ || !drawingLayer_ || !layerReady_ || !drawableBox(left, top, right, bottom, box)) {
        endLayerDraw();
        return;
    }
    // The layer holds the rest already: copying only the changed box saves a copy of the whole
    // window per progress step, which software OpenGL feels.
    drawingLayer_ = false;
    // The box is clamped to the drawable and copied to the same offsets, because the texture and
    // the back buffer both count rows from the bottom.
    const int x = std::clamp(box.x, 0, layerDrawableWidth_);
    const int y = std::clamp(box.y, 0, layerDrawableHeight_);
    const int width = std::clamp(box.x + box.width, 0, layerDrawableWidth_) - x;
    const int height = std::clamp(box.y + box.height, 0, layerDrawableHeight_) - y;
    glDisable(GL_SCISSOR_TEST);
    if (width > 0 && height > 0) {
        glBindTexture(GL_TEXTURE_2D, layerGlTexture_);
        glCopyTexSubImage2D(GL_TEXTURE_2D, 0, x, y, x, y, width, height);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
}

// Does nothing until a layer draw has finished. On SDL, the texture is copied over the whole frame
// with the clip removed.
void RenderInterface::drawLayer() {
    if (!layerReady_) {
        return;
    }
    if (renderer_) {
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_RenderCopy(renderer_, layerTexture_, nullptr, nullptr);
        return;
    }
    // The back buffer's rows run bottom-up, so the copied layer is drawn flipped back.
    const float right = static_cast<float>(layerDrawableWidth_) / static_cast<float>(layerTextureWidth_);
    const float top = static_cast<float>(layerDrawableHeight_) / static_cast<float>(layerTextureHeight_);
    const Vertex corners[4] = {
        {0.0f, 0.0f, 255, 255, 255, 255, 0.0f, top},
        {static_cast<float>(kWindowWidth), 0.0f, 255, 255, 255, 255, right, top},
        {static_cast<float>(kWindowWidth), static_cast<float>(kWindowHeight), 255, 255, 255, 255, right, 0.0f},
        {0.0f, static_cast<float>(kWindowHeight), 255, 255, 255, 255, 0.0f, 0.0f},
    };
    static constexpr int kQuad[6] = {0, 1, 2, 0, 2, 3};
    glDisable(GL_SCISSOR_TEST);
    drawOpenGL(corners, kQuad, 6, 0.0f, 0.0f, layerGlTexture_);
}

// If a layer draw is under way on SDL, the target goes back to the window before its texture is
// destroyed. Both flags are cleared, so drawLayer draws nothing until the next layer draw
// finishes.
void RenderInterface::discardLayer() {
    if (drawingLayer_ && renderer_) {
        SDL_SetRenderTarget(renderer_, nullptr);
    }
    drawingLayer_ = false;
    layerReady_ = false;
    if (layerTexture_) {
        SDL_DestroyTexture(layerTexture_);
        layerTexture_ = nullptr;
    }
    if (layerGlTexture_) {
        const GLuint name = layerGlTexture_;
        glDeleteTextures(1, &name);
        layerGlTexture_ = 0;
    }
}

}  // namespace quenra::render
