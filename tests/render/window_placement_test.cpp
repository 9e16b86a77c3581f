#include "render/window_placement.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "render/patcher_window.h"

namespace quenra::render {
namespace {

// The patcher's window (1146 x 729) with a Windows 10 frame at 100% (31 px title bar, 8 px edges
// that are partly invisible) and at 150% scaling, on the work areas players have.
TEST(WindowPlacement, TitleBarStaysInsideTheWorkArea) {
    const WindowFrame windows10{31, 8, 8, 8};
    struct Case {
        const char* screen;
        ScreenArea workArea;
        WindowFrame frame;
        ClientPosition expected;
    };
    const Case cases[] = {
        // Room to spare: centred, frame included.
        {"1920x1080, taskbar at the bottom",
         {0, 0, 1920, 1040},
         windows10,
         {(1920 - 1162) / 2 + 8, (1040 - 768) / 2 + 31}},
        // 768 - 40 px taskbar = 728 rows, less than the framed 768: top of the work area, title bar visible.
        {"1366x768", {0, 0, 1366, 728}, windows10, {(1366 - 1162) / 2 + 8, 31}},
        // 1920x1080 at 150%: 1280 x 720 logical pixels, 1280 x 693 usable.
        {"1280x720 (1920x1080 at 150%)", {0, 0, 1280, 693}, windows10, {(1280 - 1162) / 2 + 8, 31}},
        // Taskbar at the top and on the left: the work area does not start at 0.
        {"taskbar at the top", {0, 40, 1920, 1040}, windows10, {(1920 - 1162) / 2 + 8, 40 + (1040 - 768) / 2 + 31}},
        {"taskbar on the left, too narrow", {62, 0, 1000, 800}, windows10, {62 + 8, (800 - 768) / 2 + 31}},
        // A second monitor left of and above the primary one.
        {"monitor at negative coordinates",
         {-1920, -200, 1920, 1040},
         windows10,
         {-1920 + (1920 - 1162) / 2 + 8, -200 + (1040 - 768) / 2 + 31}},
        // No frame known (offscreen, or asked before the window system drew one).
        {"no frame", {0, 0, 1146, 729}, {}, {0, 0}},
        {"frame sizes below zero are none", {0, 0, 1146, 729}, {-5, -5, -5, -5}, {0, 0}},
    };
    for (const Case& c : cases) {
        const ClientPosition at = placeInsideWorkArea(c.workArea, kWindowWidth, kWindowHeight, c.frame);
        EXPECT_EQ(at.x, c.expected.x) << c.screen;
        EXPECT_EQ(at.y, c.expected.y) << c.screen;
        EXPECT_GE(at.y - std::max(0, c.frame.top), c.workArea.y) << c.screen << ": title bar above the work area";
        EXPECT_GE(at.x - std::max(0, c.frame.left), c.workArea.x) << c.screen << ": left edge outside the work area";
    }
}

}  // namespace
}  // namespace quenra::render
