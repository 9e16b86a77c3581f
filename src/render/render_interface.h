#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include <SDL.h>

// The canvas the page is drawn on: geometry, textures and scissor regions on one of three paths,
// fixed at construction: an SDL renderer (SDL_RenderGeometry), an OpenGL 2.1 shader program, or
// the OpenGL fixed pipeline. Main thread only; on the OpenGL paths the window's context is current.
namespace quenra::render {

class ShaderProgram;

// One vertex as the page hands it over: 20 bytes, handed to the graphics API with stride 20.
struct Vertex {
    float x = 0.0f;
    float y = 0.0f;
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
    std::uint8_t alpha = 255;
    float u = 0.0f;
    float v = 0.0f;
};
static_assert(sizeof(Vertex) == 20, "vertices are handed to the graphics API with a stride of 20 bytes");

// SDL path: the SDL_Texture pointer; OpenGL paths: the texture name. 0 means no texture.
using TextureHandle = std::uintptr_t;
// 0 means nothing was compiled.
using GeometryHandle = std::uint64_t;

struct TextureDimensions {
    int width = 0;
    int height = 0;
};

enum class DrawingPath { SdlRenderer, OpenGLShader, OpenGLFixedPipeline };

// The side of an OpenGL texture for one image side: 0 for a non-positive size or maximum; with
// non-power-of-two support the smaller of size and maximum; without it the smallest power of two
// not below the size, capped at the largest power of two not above the maximum.
int fitTextureSize(int size, int maximum, bool nonPowerOfTwoSupported);

// Whether an OpenGL runtime takes textures of any size: version 2 or later, or the extension.
bool supportsNonPowerOfTwoTextures(const char* versionText, const char* extensionsText);

// The file behind an image source: "file:///" stripped, 1 byte to 64 MiB, read whole. Empty on
// any failure.
std::vector<unsigned char> readImageFile(const std::string& source);

class RenderInterface {
public:
    enum class ShaderChoice { UseWhenAvailable, FixedPipelineOnly };

    // `renderer` null selects an OpenGL path; the window and renderer are not owned. Tests pass
    // FixedPipelineOnly to exercise the fallback on a runtime that has shaders.
    RenderInterface(SDL_Window* window, SDL_Renderer* renderer,
                    ShaderChoice shaders = ShaderChoice::UseWhenAvailable);
    ~RenderInterface();

    RenderInterface(const RenderInterface&) = delete;
    RenderInterface& operator=(const RenderInterface&) = delete;

    DrawingPath path() const;

    // Device pixels per logical pixel (1.5 on a screen at 150%): everything is handed over in
    // logical pixels and drawn at the window's own resolution. The window's size is the page's
    // logical size times this.
    void setPixelScale(float scale);
    float pixelScale() const { return scale_; }

    // Copies the geometry and answers its handle (1, 2, ...); 0 for empty input or an index that
    // does not name a vertex (logged).
    GeometryHandle compileGeometry(std::span<const Vertex> vertices, std::span<const int> indices);
    // Draws compiled geometry moved by the translation; unknown handles draw nothing.
    void renderGeometry(GeometryHandle handle, float translateX, float translateY, TextureHandle texture);
    void releaseGeometry(GeometryHandle handle);

    // Decodes a picture file on disk ("file://" optional). `dimensions` gets the picture's own size.
    // 0 on any failure, with a logged message.
    TextureHandle loadTexture(TextureDimensions& dimensions, const std::string& source);
    // Decodes a picture held in memory; `name` only labels log lines. Same answers as loadTexture.
    TextureHandle loadTextureFromBytes(TextureDimensions& dimensions, std::span<const unsigned char> bytes,
                                       std::string_view name);
    // A texture from RGBA rows, top row first; 0 when the size is not positive or bytes are short.
    TextureHandle generateTexture(std::span<const unsigned char> rgba, TextureDimensions dimensions);
    void releaseTexture(TextureHandle texture);

    void enableScissorRegion(bool enable);
    // Logical pixels, left/top inclusive, right/bottom exclusive; at a fractional scale the region
    // grows to whole device pixels.
    void setScissorRegion(int left, int top, int right, int bottom);

    // Clears the frame to the page's dark colour before the page is drawn.
    void beginFrame();

    // Draws triangles at once, without keeping them (used by the page drawer).
    void drawTriangles(std::span<const Vertex> vertices, std::span<const int> indices, TextureHandle texture);
    // An axis-aligned rectangle, plain or textured with the given texture coordinates.
    void drawRect(float x, float y, float width, float height, SDL_Color colour, TextureHandle texture = 0,
                  float u0 = 0.0f, float v0 = 0.0f, float u1 = 1.0f, float v1 = 1.0f);

    // The page layer: the page is drawn into it only when it changed, and every frame shows it.
    // beginLayerDraw answers false when no layer can be kept (the caller then draws directly).
    // endLayerDraw keeps what was drawn: everything, or only the given box (logical pixels, as for
    // setScissorRegion) when nothing outside it changed.
    bool beginLayerDraw();
    void endLayerDraw();
    void endLayerDraw(int left, int top, int right, int bottom);
    bool hasLayer() const { return layerReady_; }
    // Whether the frame being drawn already shows the layer after endLayerDraw (OpenGL keeps the
    // layer as a copy of the back buffer), so that no drawLayer is needed for it.
    bool frameShowsLayer() const { return !renderer_; }
    void drawLayer();
    void discardLayer();

    // The current frame (or layer target) as RGBA rows, top row first, in drawable pixels.
    std::vector<unsigned char> readPixels(int& width, int& height);

    // The size of a texture this interface created (0 x 0 when unknown).
    TextureDimensions textureSize(TextureHandle texture) const;

private:
    struct CompiledGeometry {
        std::vector<Vertex> vertices;
        std::vector<int> indices;
    };

    TextureHandle createTextureFromPixels(const unsigned char* pixels, int width, int height);
    TextureHandle uploadOpenGLTexture(const unsigned char* pixels, int width, int height);
    void drawOpenGL(const Vertex* vertices, const int* indices, int indexCount, float translateX,
                    float translateY, TextureHandle texture);
    void drawSdl(std::span<const Vertex> vertices, std::span<const int> indices, float translateX, float translateY,
                 TextureHandle texture);
    void logicalSize(int& width, int& height) const;
    // A box in logical pixels as a box of the OpenGL drawable (origin bottom left); false when the
    // window has no size.
    struct DrawableBox {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };
    bool drawableBox(int left, int top, int right, int bottom, DrawableBox& box) const;

    SDL_Window* window_;
    SDL_Renderer* renderer_;
    std::unique_ptr<ShaderProgram> shaderProgram_;
    std::unordered_map<GeometryHandle, CompiledGeometry> geometry_;
    GeometryHandle nextGeometryHandle_ = 0;
    std::unordered_map<TextureHandle, TextureDimensions> textureSizes_;
    std::vector<SDL_Vertex> sdlVertices_;
    float scale_ = 1.0f;

    // Page layer: an SDL target texture, or an OpenGL texture the back buffer is copied into.
    SDL_Texture* layerTexture_ = nullptr;
    unsigned int layerGlTexture_ = 0;
    int layerTextureWidth_ = 0;
    int layerTextureHeight_ = 0;
    int layerDrawableWidth_ = 0;
    int layerDrawableHeight_ = 0;
    bool layerReady_ = false;
    bool drawingLayer_ = false;
};

}  // namespace quenra::render
