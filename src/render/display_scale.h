#pragma once

#include "render/window_placement.h"

// How large the patcher draws: the page is laid out at 1146 x 729 logical pixels and drawn at
// `scale` device pixels per logical pixel, so text and shapes are rasterized at the screen's own
// resolution instead of being stretched by the desktop.
namespace quenra::render {

inline constexpr int kMinimumUiScalePercent = 100;
inline constexpr int kMaximumUiScalePercent = 200;
// Below this the page stops being readable; a work area smaller than that gets a window that
// does not fit rather than one nobody can read.
inline constexpr float kSmallestFittedScale = 0.5f;

// The scale the player asked for: `settingPercent` 0 means "Automatic" (the desktop's scale,
// `systemScale`, kept within 1..3); otherwise the percentage, kept within 100..200.
float preferredScale(int settingPercent, float systemScale);

// `preferred`, made smaller when the window with its frame would not fit into `workArea` (a
// 1920 x 1080 screen at 150% leaves 1280 x 690 usable, too small for 1146 x 729 plus a title bar).
// A work area of no size leaves `preferred` unchanged.
float fitScaleToWorkArea(float preferred, const ScreenArea& workArea, const WindowFrame& frame);

// The window's client size in device pixels at `scale`.
int scaledLength(int logicalLength, float scale);

}  // namespace quenra::render
