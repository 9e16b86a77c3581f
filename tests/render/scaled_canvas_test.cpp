// Drawing at a pixel scale: the page hands over logical pixels and the canvas fills device pixels,
// with text rasterized at the scaled size rather than stretched.
#include <gtest/gtest.h>

#include <memory>

#include "render/display_scale.h"
#include "render/patcher_window.h"
#include "render/render_interface.h"
#include "render/sdl_test_support.h"
#include "render/text_renderer.h"
#include "support/test_environment.h"
#include "ui/patcher_ui.h"

namespace quenra::render {
namespace {

// Asks the window for 150% scaling. The fixture hands window_->scale() to the canvas, so page
// coordinates are multiplied by 1.5.
class ScaledCanvasTest : public test::SoftwareCanvasFixture {
protected:
    int scalePercent() const override { return 150; }
};

TEST_F(ScaledCanvasTest, TheWindowIsThePageTimesTheScale) {
    EXPECT_FLOAT_EQ(window_->scale(), 1.5f);
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window_->window(), &width, &height);
    // The 1146 x 729 page at 1.5 gives 1719 by 1093.5, which comes out as 1094.
    EXPECT_EQ(width, 1719);
    EXPECT_EQ(height, 1094);
}

TEST_F(ScaledCanvasTest, ShapesScissorsAndTheLayerCoverDevicePixels) {
    ASSERT_TRUE(canvas_->beginLayerDraw());
    canvas_->beginFrame();
    canvas_->drawRect(10, 10, 40, 40, {250, 200, 0, 255});  // device 15..75
    canvas_->enableScissorRegion(true);
    canvas_->setScissorRegion(100, 100, 150, 150);  // device 150..225
    canvas_->drawRect(90, 90, 100, 100, {0, 0, 255, 255});
    canvas_->enableScissorRegion(false);
    canvas_->endLayerDraw();
    canvas_->beginFrame();
    canvas_->drawLayer();
    const test::Frame frame = test::readFrame(*canvas_);
    ASSERT_EQ(frame.width, 1719);
    ASSERT_EQ(frame.height, 1094);
    // Pixels just inside each scaled edge (74 and 224) are covered, and the first ones past it (76
    // and 226) are not. The blue square starts at page 90, which is device 135, but (140, 140)
    // stays uncovered because the scissor begins at device 150.
    EXPECT_EQ(frame.at(15, 15).red, 250);
    EXPECT_EQ(frame.at(74, 74).red, 250);
    EXPECT_EQ(frame.at(76, 76).red, 23) << "the square ends at its scaled edge";
    EXPECT_EQ(frame.at(150, 150).blue, 255);
    EXPECT_EQ(frame.at(224, 224).blue, 255);
    EXPECT_NE(frame.at(226, 226).blue, 255) << "the scissor ends at its scaled edge";
    EXPECT_NE(frame.at(140, 140).blue, 255);
}

TEST_F(ScaledCanvasTest, TextIsRasterizedAtTheScaledSizeAndMeasuredInPagePixels) {
    TextRenderer renderer(*canvas_, ui::embeddedFontFaces());
    TTF_Font* font = renderer.font(14, false);
    ASSERT_NE(font, nullptr);
    const std::string text = "Download complete!";
    // The same text is rasterized at scale 1 and at scale 1.5. Texture width and height are device
    // pixels and grow about 1.5 times, while logicalWidth, logicalHeight and textWidth stay in
    // page pixels. The tolerances allow for glyph rounding at different sizes.
    canvas_->setPixelScale(1.0f);
    const TextRenderer::TextTexture plain = renderer.textTexture(font, text);
    const int plainWidth = renderer.textWidth(font, text);
    canvas_->setPixelScale(1.5f);
    const TextRenderer::TextTexture sharp = renderer.textTexture(font, text);
    const int sharpWidth = renderer.textWidth(font, text);
    ASSERT_NE(sharp.texture, 0u);
    // The texture has the device's pixels; the box it fills on the page stays the page's size.
    EXPECT_NEAR(sharp.height, plain.height * 1.5, 2.0);
    EXPECT_NEAR(sharp.width, plain.width * 1.5, 3.0);
    EXPECT_NEAR(sharp.logicalWidth, plain.logicalWidth, 2.0);
    EXPECT_NEAR(sharp.logicalHeight, plain.logicalHeight, 1.5);
    EXPECT_NEAR(sharpWidth, plainWidth, 2);
    EXPECT_FLOAT_EQ(sharp.logicalWidth, static_cast<float>(sharp.width) / 1.5f);
}

}  // namespace
}  // namespace quenra::render
