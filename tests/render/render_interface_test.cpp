/*
 * Tests the SDL canvas through the shared software-renderer fixture: geometry and texture handles,
 * scissor clipping, loading pictures from disk and memory along with the warnings logged when that
 * fails, and the layer that keeps a drawn page across frames. It also covers cursor names on the
 * system interface and two free functions, one that picks texture sizes and one that reads OpenGL
 * strings for non-power-of-two support. Drawing tests call beginFrame, draw, then readFrame, and
 * compare single pixels against the frame colour, whose red channel reads 23 where nothing was
 * drawn. Stderr is captured around any call whose log is part of what the test expects.
 */
#include "render/render_interface.h"

#include <gtest/gtest.h>

#include <fstream>

#include <stb/stb_image_write.h>

#include "render/patcher_window.h"
#include "render/sdl_test_support.h"
#include "render/system_interface.h"
#include "support/test_environment.h"
#include "ui/embedded_resources.h"

namespace quenra::render {
namespace {

// Fills a tightly packed RGBA buffer with one colour, four bytes per pixel. The size is computed
// in size_t so width * height * 4 is not limited to int. A 10 x 10 picture gives 400 bytes, the
// count the texture test cuts to 399.
std::vector<unsigned char> solidPixels(int width, int height, unsigned char r, unsigned char g, unsigned char b,
                                       unsigned char a = 255) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = r;
        pixels[i + 1] = g;
        pixels[i + 2] = b;
        pixels[i + 3] = a;
    }
    return pixels;
}

// Writes a solid reddish picture with stb and returns its path. The stride is width * 4 because
// solidPixels packs rows with no padding.
std::filesystem::path writePng(const std::filesystem::path& folder, const std::string& name, int width, int height) {
    const auto pixels = solidPixels(width, height, 200, 40, 40);
    const auto path = folder / name;
    stbi_write_png(path.c_str(), width, height, 4, pixels.data(), width * 4);
    return path;
}

// Binary mode writes the bytes unchanged, so a PNG cut in half stays exactly the first half of the
// file.
void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Corners run clockwise from (x, y), with texture coordinates from 0 to 1 so that a texture spans
// the whole square. kSquareIndices splits the square into the triangles 0-1-2 and 0-2-3.
std::vector<Vertex> square(float x, float y, float size, SDL_Color colour) {
    return {{x, y, colour.r, colour.g, colour.b, colour.a, 0, 0},
            {x + size, y, colour.r, colour.g, colour.b, colour.a, 1, 0},
            {x + size, y + size, colour.r, colour.g, colour.b, colour.a, 1, 1},
            {x, y + size, colour.r, colour.g, colour.b, colour.a, 0, 1}};
}
const std::vector<int> kSquareIndices{0, 1, 2, 0, 2, 3};

using SoftwareCanvasTest = test::SoftwareCanvasFixture;

// Handles start at 1, which leaves 0 to mean no geometry. An empty vertex list or an empty index
// list gets 0.
TEST_F(SoftwareCanvasTest, GeometryHandlesCountFromOne) {
    EXPECT_EQ(canvas_->path(), DrawingPath::SdlRenderer);
    const auto vertices = square(0, 0, 10, {255, 0, 0, 255});
    EXPECT_EQ(canvas_->compileGeometry(vertices, kSquareIndices), 1u);
    EXPECT_EQ(canvas_->compileGeometry(vertices, kSquareIndices), 2u);
    EXPECT_EQ(canvas_->compileGeometry({}, kSquareIndices), 0u);
    EXPECT_EQ(canvas_->compileGeometry(vertices, {}), 0u);
}

// Each index must be at least 0 and below the vertex count, which is 4 here, so both 4 and -1 are
// refused. Each refusal logs an error.
TEST_F(SoftwareCanvasTest, IndexEqualToVertexCountIsRefusedAndLogged) {
    const auto vertices = square(0, 0, 10, {255, 0, 0, 255});
    testing::internal::CaptureStderr();
    EXPECT_EQ(canvas_->compileGeometry(vertices, std::vector<int>{0, 1, 4}), 0u);
    EXPECT_EQ(canvas_->compileGeometry(vertices, std::vector<int>{0, -1, 2}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("The page submitted compiled geometry with an invalid vertex index"), std::string::npos);
    // Nothing was stored: the next good geometry still gets handle 1.
    EXPECT_EQ(canvas_->compileGeometry(vertices, kSquareIndices), 1u);
}

// renderGeometry moves the vertices by (x, y). The 20 px square placed at (100, 50) covers
// 100..120 by 50..70, so (110, 60) is red while (5, 5) keeps the frame colour. After the release,
// the old handle and the never-issued 77 both draw nothing and log nothing.
TEST_F(SoftwareCanvasTest, CompiledGeometryDrawsWithTranslationAndReleasedDrawsNothing) {
    const GeometryHandle red = canvas_->compileGeometry(square(0, 0, 20, {255, 0, 0, 255}), kSquareIndices);
    canvas_->beginFrame();
    canvas_->renderGeometry(red, 100, 50, 0);
    test::Frame frame = test::readFrame(*canvas_);
    EXPECT_EQ(frame.at(110, 60).red, 255);
    EXPECT_EQ(frame.at(5, 5).red, 23);  // the frame colour, nothing drawn at the origin

    canvas_->releaseGeometry(red);
    canvas_->beginFrame();
    testing::internal::CaptureStderr();
    canvas_->renderGeometry(red, 100, 50, 0);
    canvas_->renderGeometry(77, 0, 0, 0);  // never issued
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    frame = test::readFrame(*canvas_);
    EXPECT_EQ(frame.at(110, 60).red, 23);
}

// setScissorRegion takes left, top, right and bottom, not a width and height: (10, 20, 110, 70)
// gives a 100 x 50 clip. With right 100 less than left 200, the width comes out as 0 rather than
// negative, while the height 60 - 10 stays 50.
TEST_F(SoftwareCanvasTest, ScissorWithRightBeforeLeftIsZeroWide) {
    canvas_->enableScissorRegion(true);
    canvas_->setScissorRegion(200, 10, 100, 60);
    SDL_Rect clip{-1, -1, -1, -1};
    SDL_RenderGetClipRect(window_->renderer(), &clip);
    EXPECT_EQ(clip.x, 200);
    EXPECT_EQ(clip.y, 10);
    EXPECT_EQ(clip.w, 0);
    EXPECT_EQ(clip.h, 50);

    canvas_->setScissorRegion(10, 20, 110, 70);
    SDL_RenderGetClipRect(window_->renderer(), &clip);
    EXPECT_EQ(clip.w, 100);
    EXPECT_EQ(clip.h, 50);
    canvas_->enableScissorRegion(false);
    EXPECT_FALSE(SDL_RenderIsClipEnabled(window_->renderer()));
}

// The 100 px square is drawn while the 0..50 scissor is on, so (25, 25) is blue and (75, 75) keeps
// the frame's blue of 14.
TEST_F(SoftwareCanvasTest, ScissorLimitsDrawing) {
    canvas_->beginFrame();
    canvas_->enableScissorRegion(true);
    canvas_->setScissorRegion(0, 0, 50, 50);
    canvas_->drawRect(0, 0, 100, 100, {0, 0, 255, 255});
    canvas_->enableScissorRegion(false);
    const test::Frame frame = test::readFrame(*canvas_);
    EXPECT_EQ(frame.at(25, 25).blue, 255);
    EXPECT_EQ(frame.at(75, 75).blue, 14);
}

// generateTexture needs width * height * 4 bytes. For 10 x 10, 399 bytes are refused and logged,
// and 400 give a texture. A zero or negative side also returns 0.
TEST_F(SoftwareCanvasTest, GeneratedTextureNeedsFourBytesPerPixel) {
    const auto pixels = solidPixels(10, 10, 1, 2, 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(canvas_->generateTexture(std::span(pixels).first(399), {10, 10}), 0u);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[ERROR]"), std::string::npos);
    EXPECT_NE(log.find("The page generated a texture with insufficient source data"), std::string::npos);

    const TextureHandle texture = canvas_->generateTexture(std::span(pixels).first(400), {10, 10});
    EXPECT_NE(texture, 0u);
    EXPECT_EQ(canvas_->textureSize(texture).width, 10);
    canvas_->releaseTexture(texture);
    EXPECT_EQ(canvas_->generateTexture(pixels, {0, 10}), 0u);
    EXPECT_EQ(canvas_->generateTexture(pixels, {10, -1}), 0u);
}

// The texture is white, so tinting it by the vertex colour should give (0, 200, 0). The distance
// of up to 3 allows for rounding. Point (25, 25) lies inside the square, which spans 10..40.
TEST_F(SoftwareCanvasTest, TexturedGeometryIsTintedByVertexColour) {
    const auto pixels = solidPixels(4, 4, 255, 255, 255);
    const TextureHandle white = canvas_->generateTexture(pixels, {4, 4});
    ASSERT_NE(white, 0u);
    const GeometryHandle shape = canvas_->compileGeometry(square(0, 0, 30, {0, 200, 0, 255}), kSquareIndices);
    canvas_->beginFrame();
    canvas_->renderGeometry(shape, 10, 10, white);
    const test::Frame frame = test::readFrame(*canvas_);
    EXPECT_LE(test::colourDistance(frame.at(25, 25), {0, 200, 0, 255}), 3);
    canvas_->releaseTexture(white);
}

TEST_F(SoftwareCanvasTest, PictureFromDiskLoadsWithItsOwnSize) {
    const auto folder = test::makeTempFolder("pictures");
    const auto path = writePng(folder, "red.png", 30, 20);
    TextureDimensions size;
    const TextureHandle texture = canvas_->loadTexture(size, path.string());
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(size.width, 30);
    EXPECT_EQ(size.height, 20);
    canvas_->releaseTexture(texture);

    TextureDimensions prefixed;
    const TextureHandle again = canvas_->loadTexture(prefixed, "file://" + path.string());
    EXPECT_NE(again, 0u) << "file:/// followed by an absolute path";
    EXPECT_EQ(prefixed.width, 30);
    canvas_->releaseTexture(again);
}

// loadTextureFromBytes decodes bytes already held in memory. The embedded slider picture is 13 x
// 12.
TEST_F(SoftwareCanvasTest, PictureFromMemoryLoads) {
    TextureDimensions size;
    const auto resource = ui::findEmbeddedResource("resources/ui/assets/slider_selected.png");
    ASSERT_TRUE(resource.has_value());
    const TextureHandle texture = canvas_->loadTextureFromBytes(size, resource->bytes, "slider_selected.png");
    ASSERT_NE(texture, 0u);
    EXPECT_EQ(size.width, 13);
    EXPECT_EQ(size.height, 12);
    canvas_->releaseTexture(texture);
}

// Every bad source returns handle 0 and logs a warning. The text tells apart sources that could
// not be read (empty, over 64 MiB, missing, or an embedded document) from sources that were read
// but would not decode (plain text, half a PNG, a picture 8193 pixels wide).
TEST_F(SoftwareCanvasTest, BadPicturesAreLoggedAndGiveNoTexture) {
    const auto folder = test::makeTempFolder("bad");
    writeBytes(folder / "empty.png", "");
    writeBytes(folder / "text.png", "this is not a picture at all");
    const auto good = writePng(folder, "good.png", 16, 16);
    std::string bytes;
    {
        std::ifstream in(good, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    writeBytes(folder / "truncated.png", bytes.substr(0, bytes.size() / 2));
    const auto wide = writePng(folder, "wide.png", 8193, 1);
    {
        // One byte over 64 MiB, sparse so the test stays cheap.
        std::ofstream huge(folder / "huge.png", std::ios::binary);
        huge.seekp(64 * 1024 * 1024);
        huge.put('x');
    }

    struct Case {
        std::string source;
        std::string message;
    };
    const std::vector<Case> cases = {
        {(folder / "empty.png").string(), "Unable to read image texture '"},
        {(folder / "huge.png").string(), "Unable to read image texture '"},
        {(folder / "missing.png").string(), "Unable to read image texture '"},
        {(folder / "text.png").string(), "Failed to decode image texture '"},
        {(folder / "truncated.png").string(), "Failed to decode image texture '"},
        {wide.string(), "Failed to decode image texture '"},
        // A document is embedded as text: pictures never come from it, so it is looked for on disk.
        {"resources/ui/main.html", "Unable to read image texture 'resources/ui/main.html'"},
    };
    // Stderr is captured per case, so each message is checked against the source that caused it.
    for (const Case& c : cases) {
        testing::internal::CaptureStderr();
        TextureDimensions size;
        EXPECT_EQ(canvas_->loadTexture(size, c.source), 0u) << c.source;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_NE(log.find("[WARN]"), std::string::npos) << c.source << ": " << log;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.source << ": " << log;
    }
}

// Drawing between beginLayerDraw and endLayerDraw goes into the layer. The next frame starts
// without the rectangle, and drawLayer puts it back, so (20, 20) is yellow again while (100, 100)
// shows the frame colour.
TEST_F(SoftwareCanvasTest, LayerKeepsThePageBetweenFrames) {
    ASSERT_TRUE(canvas_->beginLayerDraw());
    canvas_->beginFrame();
    canvas_->drawRect(10, 10, 40, 40, {250, 200, 0, 255});
    canvas_->endLayerDraw();
    ASSERT_TRUE(canvas_->hasLayer());
    canvas_->beginFrame();
    canvas_->drawLayer();
    const test::Frame frame = test::readFrame(*canvas_);
    EXPECT_EQ(frame.at(20, 20).red, 250);
    EXPECT_EQ(frame.at(100, 100).red, 23);
}

// The window must exist before cursors are set. Its creation runs inside the leak guard, and its
// log is discarded. The name is empty until a cursor is set. "text" and "move" are unknown, so
// each leaves the previous cursor; "" and "auto" both give "default".
TEST(SystemInterfaceTest, CursorNames) {
    test::useHeadlessVideo();
    testing::internal::CaptureStderr();
    PatcherWindow window({"software"});
    bool created = false;
    {
        test::IgnoreSystemLibraryLeaks guard;
        created = window.create();
    }
    ASSERT_TRUE(created);
    testing::internal::GetCapturedStderr();
    SystemInterface system;
    EXPECT_EQ(system.currentCursorName(), "");
    struct Case {
        const char* name;
        const char* expected;
    };
    // Each name is applied after the previous one; unknown names leave the cursor as it was.
    for (const Case& c : {Case{"pointer", "pointer"}, Case{"text", "pointer"}, Case{"default", "default"},
                          Case{"pointer", "pointer"}, Case{"", "default"}, Case{"pointer", "pointer"},
                          Case{"auto", "default"}, Case{"move", "default"}}) {
        system.setMouseCursor(c.name);
        EXPECT_EQ(system.currentCursorName(), c.expected) << c.name;
    }
    EXPECT_GE(system.elapsedTime(), 0.0);
}

// Without anySize, a size rounds up to a power of two: 300 gives 512 and 200 gives 256. When that
// would pass the maximum, the result drops to the largest power of two within it: 1000 with a
// maximum of 1000 gives 512, and 1146 with 8192 gives 2048. With anySize the size is kept and only
// clamped, so 900 stays 900 and 3000 becomes 1024. A size or maximum of zero or less gives 0.
TEST(TextureSizeTest, FitTextureSize) {
    struct Case {
        int size;
        int maximum;
        bool anySize;
        int expected;
    };
    const Case cases[] = {
        {300, 16384, false, 512}, {200, 16384, false, 256}, {3000, 1024, false, 1024}, {3000, 1024, true, 1024},
        {900, 1024, true, 900},   {900, 1024, false, 1024}, {512, 1024, false, 512},   {1, 1024, false, 1},
        {0, 1024, true, 0},       {-5, 1024, false, 0},     {100, 0, true, 0},         {100, -1, false, 0},
        {1000, 1000, false, 512}, {600, 1000, false, 512},  {1146, 8192, false, 2048},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitTextureSize(c.size, c.maximum, c.anySize), c.expected)
            << c.size << " max " << c.maximum << " any " << c.anySize;
    }
}

// Support comes from the version string or from GL_ARB_texture_non_power_of_two in the extension
// list, and either string may be null. Versions 2.1 and 4.5 pass on their own; 1.4 passes only
// with the extension. "OpenGL ES 3.0" without the extension does not pass.
TEST(TextureSizeTest, NonPowerOfTwoSupport) {
    EXPECT_TRUE(supportsNonPowerOfTwoTextures("2.1 Mesa 22.3.6", ""));
    EXPECT_TRUE(supportsNonPowerOfTwoTextures("4.5 (Compatibility Profile)", nullptr));
    EXPECT_FALSE(supportsNonPowerOfTwoTextures("1.4 Mesa", "GL_ARB_multitexture GL_EXT_bgra"));
    EXPECT_TRUE(supportsNonPowerOfTwoTextures("1.4 Mesa", "GL_EXT_bgra GL_ARB_texture_non_power_of_two"));
    EXPECT_TRUE(supportsNonPowerOfTwoTextures(nullptr, "GL_ARB_texture_non_power_of_two"));
    EXPECT_FALSE(supportsNonPowerOfTwoTextures(nullptr, nullptr));
    EXPECT_FALSE(supportsNonPowerOfTwoTextures("OpenGL ES 3.0", "GL_EXT_bgra"));
}

}  // namespace
}  // namespace quenra::render
