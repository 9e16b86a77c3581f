/*
 * Tests how the patcher chooses its display scale. preferredScale combines a stored percent
 * setting with the desktop's scale. fitScaleToWorkArea lowers that scale only when the framed
 * window would not fit the work area. scaledLength turns the base window size into whole pixels.
 * The fitting test then checks the result again with scaledLength and the frame sizes.
 */
#include "render/display_scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/patcher_window.h"

namespace quenra::render {
namespace {

TEST(DisplayScale, TheSettingWinsAndAutomaticFollowsTheDesktop) {
    struct Case {
        int setting;
        float system;
        float expected;
    };
    // Setting 0 follows the desktop, clamped to 1.0..3.0, with NaN giving 1.0. Any other setting
    // is a percent clamped to 100..200 and ignores the desktop: 50 gives 1.0, 900 gives 2.0.
    const Case cases[] = {
        {0, 1.0f, 1.0f},   {0, 1.25f, 1.25f}, {0, 1.5f, 1.5f},  {0, 2.0f, 2.0f},
        {0, 0.75f, 1.0f},  // a desktop below 100% keeps the page readable
        {0, 5.0f, 3.0f},   {0, std::numeric_limits<float>::quiet_NaN(), 1.0f},
        {150, 1.0f, 1.5f}, {100, 2.0f, 1.0f}, {200, 1.0f, 2.0f},
        {50, 1.0f, 1.0f},  // stored out of range: the nearest allowed
        {900, 1.0f, 2.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(preferredScale(c.setting, c.system), c.expected) << c.setting << " / " << c.system;
    }
}

TEST(DisplayScale, TheWindowShrinksOnlyWhenItWouldNotFit) {
    const WindowFrame windows10{31, 8, 8, 8};
    struct Case {
        const char* screen;
        float preferred;
        ScreenArea workArea;
        WindowFrame frame;
        float expected;
    };
    // Expected values sit on the hundredth below the exact fit. For 1280x720 with no frame, height
    // binds at 720/729 ≈ 0.988 before width at 1280/1146 ≈ 1.12, giving 0.98. A work area of zero
    // width means unknown, and the scale is kept.
    const Case cases[] = {
        {"1920x1080 at 100%", 1.0f, {0, 0, 1920, 1040}, windows10, 1.0f},
        {"2560x1440 at 150%", 1.5f, {0, 0, 2560, 1400}, windows10, 1.5f},
        // 1920x1080 at 150%, measured in device pixels: 1719 + 12 + 16 wide fits; 1094 + 47 + 12 tall does not.
        {"1920x1080 at 150%", 1.5f, {0, 0, 1920, 1032}, {47, 12, 12, 12}, 1.33f},
        {"1366x768 with a taskbar", 1.0f, {0, 0, 1366, 728}, windows10, 0.94f},
        {"1280x720, no frame known", 1.0f, {0, 0, 1280, 720}, {}, 0.98f},
        {"a tiny screen stops at half", 1.0f, {0, 0, 400, 300}, windows10, kSmallestFittedScale},
        {"no work area known", 1.5f, {0, 0, 0, 0}, windows10, 1.5f},
    };
    for (const Case& c : cases) {
        const float scale = fitScaleToWorkArea(c.preferred, c.workArea, c.frame);
        EXPECT_NEAR(scale, c.expected, 0.001f) << c.screen;
        // The fit check is skipped when the scale stopped at its floor or the work area is
        // unknown. In those cases the window may still overflow.
        if (c.expected > kSmallestFittedScale && c.workArea.width > 0) {
            const int framedHeight = scaledLength(kWindowHeight, scale) + c.frame.top + c.frame.bottom;
            const int framedWidth = scaledLength(kWindowWidth, scale) + c.frame.left + c.frame.right;
            EXPECT_LE(framedHeight, c.workArea.height) << c.screen;
            EXPECT_LE(framedWidth, c.workArea.width) << c.screen;
        }
    }
}

// 1146*1.25 = 1432.5 rounds up to 1433, and 729*1.5 = 1093.5 to 1094. A zero length still gives
// one pixel.
TEST(DisplayScale, ScaledLengthsRoundToWholePixels) {
    EXPECT_EQ(scaledLength(kWindowWidth, 1.5f), 1719);
    EXPECT_EQ(scaledLength(kWindowHeight, 1.5f), 1094);
    EXPECT_EQ(scaledLength(kWindowWidth, 1.25f), 1433);
    EXPECT_EQ(scaledLength(kWindowHeight, 2.0f), 1458);
    EXPECT_EQ(scaledLength(0, 2.0f), 1);
}

}  // namespace
}  // namespace quenra::render
