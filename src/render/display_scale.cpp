/*
 * Chooses the drawing scale from the player's setting or the desktop's scale, lowers it to fit the
 * work area, and converts logical lengths to device pixels.
 */
#include "render/display_scale.h"

#include <algorithm>
#include <cmath>

#include "render/patcher_window.h"

namespace quenra::render {

float preferredScale(int settingPercent, float systemScale) {
    if (settingPercent > 0) {
        // 150 gives 1.5; 50 is raised to 1.0 and 300 lowered to 2.0.
        return static_cast<float>(std::clamp(settingPercent, kMinimumUiScalePercent, kMaximumUiScalePercent)) / 100.0f;
    }
    // A zero or negative setting lands here; a NaN or infinite desktop scale gives 1.
    if (!std::isfinite(systemScale)) return 1.0f;
    return std::clamp(systemScale, 1.0f, 3.0f);
}

float fitScaleToWorkArea(float preferred, const ScreenArea& workArea, const WindowFrame& frame) {
    if (workArea.width <= 0 || workArea.height <= 0) return preferred;
    const int frameWidth = std::max(0, frame.left) + std::max(0, frame.right);
    const int frameHeight = std::max(0, frame.top) + std::max(0, frame.bottom);
    // Negative frame sides count as 0. Example: a 1280 x 690 area with a 16-pixel-wide,
    // 39-pixel-tall frame gives 1264 / 1146 = 1.10 and 651 / 729 = 0.893, so the page is fitted at
    // 0.89.
    const float widthRoom = static_cast<float>(workArea.width - frameWidth) / static_cast<float>(kWindowWidth);
    const float heightRoom = static_cast<float>(workArea.height - frameHeight) / static_cast<float>(kWindowHeight);
    const float room = std::min(widthRoom, heightRoom);
    if (room >= preferred) return preferred;
    // Whole hundredths, rounded down, so the scaled window never ends a pixel past the area.
    const float fitted = std::floor(room * 100.0f) / 100.0f;
    return std::max(fitted, kSmallestFittedScale);
}

int scaledLength(int logicalLength, float scale) {
    // Rounded to nearest and at least 1: 1146 at 1.25 gives 1433.
    return std::max(1, static_cast<int>(std::lround(static_cast<float>(logicalLength) * scale)));
}

}  // namespace quenra::render
