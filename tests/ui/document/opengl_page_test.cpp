// The main page on the other drawing paths; these need an X display and run under xvfb-run.
// CTest runs every test in its own process, which these need: after an OpenGL page run, a second
// SDL video start in the same process can fail to reach the X server.
#include <gtest/gtest.h>

#include <cmath>

#include "page_fixture.h"
#include "render/display_scale.h"

namespace quenra::ui::document {
namespace {

using test::Frame;
using ShaderChoice = render::RenderInterface::ShaderChoice;

class OpenGLPageTest : public test::PageFixture {
protected:
    // Draws the main page, then a progress change, and checks what every path must show, at the
    // window's scale.
    void renderAndCheck(const std::string& name) {
        const float scale = window_->scale();
        const auto device = [scale](int length) { return static_cast<int>(std::lround(length * scale)); };
        loadMainPage();
        const Frame first = draw();
        ASSERT_EQ(first.width, render::scaledLength(1146, scale));
        ASSERT_EQ(first.height, render::scaledLength(729, scale));
        test::savePng(first, "main_page_" + name);

        // The page is not just the clear colour: the status card and the play button are drawn.
        const ElementBox play = page_->elementById("launch_button").box();
        EXPECT_GT(test::colourDistance(first.at(device(play.x + play.width / 2), device(play.y + play.height / 2)),
                                       {23, 19, 14, 255}),
                  20);

        auto fill = page_->elementById("progress-fill");
        fill.setProperty("width", "60%");
        const Frame progressed = draw();
        const ElementBox bar = page_->elementById("progress_bar").box();
        EXPECT_GT(test::changedPixels(first, progressed, device(bar.x), device(bar.y), device(bar.width),
                                      device(bar.height)),
                  500);
        // Frames after the change show the same page (the kept layer), and nothing outside the bar changed.
        EXPECT_EQ(test::changedPixels(progressed, draw(), 0, 0, first.width, first.height), 0);
        EXPECT_EQ(test::changedPixels(first, progressed, 0, 0, first.width, device(bar.y) - 2), 0);

        page_->elementById("config-modal").addClass("open");
        test::savePng(draw(), "settings_open_" + name);
    }
};

TEST_F(OpenGLPageTest, SdlOpenGLRenderer) {
    if (!test::useX11Video()) {
        GTEST_SKIP() << test::kNoDisplayMessage;
    }
    test::IgnoreSystemLibraryLeaks guard;  // Mesa keeps driver state for the process's life
    open({"opengl"}, ShaderChoice::UseWhenAvailable);
    ASSERT_FALSE(HasFatalFailure());
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(window_->renderer(), &info), 0);
    EXPECT_STREQ(info.name, "opengl");
    EXPECT_EQ(canvas_->path(), render::DrawingPath::SdlRenderer);
    renderAndCheck("sdl_opengl");
}

TEST_F(OpenGLPageTest, OpenGLShaderPath) {
    if (!test::useX11Video()) {
        GTEST_SKIP() << test::kNoDisplayMessage;
    }
    test::IgnoreSystemLibraryLeaks guard;  // Mesa keeps driver state for the process's life
    openOpenGL(ShaderChoice::UseWhenAvailable);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(canvas_->path(), render::DrawingPath::OpenGLShader) << openLog_;
    EXPECT_NE(openLog_.find("Page rendering uses the OpenGL 2.1 shader path"), std::string::npos);
    renderAndCheck("opengl_shader");
}

TEST_F(OpenGLPageTest, OpenGLFixedPipelinePath) {
    if (!test::useX11Video()) {
        GTEST_SKIP() << test::kNoDisplayMessage;
    }
    test::IgnoreSystemLibraryLeaks guard;  // Mesa keeps driver state for the process's life
    openOpenGL(ShaderChoice::FixedPipelineOnly);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(canvas_->path(), render::DrawingPath::OpenGLFixedPipeline);
    EXPECT_NE(openLog_.find("OpenGL shaders are unavailable; page rendering uses the fixed-pipeline fallback"),
              std::string::npos);
    renderAndCheck("opengl_fixed");
}

// At 150% (as large as the test display lets the window be), every path draws the page at the
// window's resolution, keeps its layer and redraws only what changed.
class ScaledOpenGLPageTest : public OpenGLPageTest {
protected:
    void SetUp() override { scalePercent_ = 150; }
};

TEST_F(ScaledOpenGLPageTest, SdlOpenGLRenderer) {
    if (!test::useX11Video()) GTEST_SKIP() << test::kNoDisplayMessage;
    test::IgnoreSystemLibraryLeaks guard;
    open({"opengl"}, ShaderChoice::UseWhenAvailable);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_GT(window_->scale(), 1.0f);
    renderAndCheck("sdl_opengl_scaled");
}

TEST_F(ScaledOpenGLPageTest, OpenGLShaderPath) {
    if (!test::useX11Video()) GTEST_SKIP() << test::kNoDisplayMessage;
    test::IgnoreSystemLibraryLeaks guard;
    openOpenGL(ShaderChoice::UseWhenAvailable);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(canvas_->path(), render::DrawingPath::OpenGLShader) << openLog_;
    ASSERT_GT(window_->scale(), 1.0f);
    renderAndCheck("opengl_shader_scaled");
}

TEST_F(ScaledOpenGLPageTest, OpenGLFixedPipelinePath) {
    if (!test::useX11Video()) GTEST_SKIP() << test::kNoDisplayMessage;
    test::IgnoreSystemLibraryLeaks guard;
    openOpenGL(ShaderChoice::FixedPipelineOnly);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(canvas_->path(), render::DrawingPath::OpenGLFixedPipeline);
    ASSERT_GT(window_->scale(), 1.0f);
    renderAndCheck("opengl_fixed_scaled");
}

TEST_F(OpenGLPageTest, OpenGLScissorAndGeometry) {
    if (!test::useX11Video()) {
        GTEST_SKIP() << test::kNoDisplayMessage;
    }
    test::IgnoreSystemLibraryLeaks guard;  // Mesa keeps driver state for the process's life
    openOpenGL(ShaderChoice::UseWhenAvailable);
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<render::Vertex> square = {{0, 0, 0, 0, 255, 255, 0, 0},
                                                {40, 0, 0, 0, 255, 255, 1, 0},
                                                {40, 40, 0, 0, 255, 255, 1, 1},
                                                {0, 40, 0, 0, 255, 255, 0, 1}};
    const std::vector<int> indices{0, 1, 2, 0, 2, 3};
    const auto handle = canvas_->compileGeometry(square, indices);
    EXPECT_EQ(handle, 1u);
    canvas_->beginFrame();
    canvas_->enableScissorRegion(true);
    canvas_->setScissorRegion(100, 100, 120, 140);
    canvas_->renderGeometry(handle, 100, 100, 0);
    canvas_->enableScissorRegion(false);
    const Frame frame = test::readFrame(*canvas_);
    EXPECT_EQ(frame.at(110, 120).blue, 255);
    EXPECT_LT(frame.at(130, 120).blue, 30) << "outside the scissor box";
    EXPECT_LT(frame.at(90, 90).blue, 30);
}

}  // namespace
}  // namespace quenra::ui::document
