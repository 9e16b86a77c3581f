#pragma once

// Where the patcher window goes on its screen: centred in the work area (the screen without the
// taskbar or panels), and never so that its title bar leaves the top or its frame a side.
namespace quenra::render {

struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The frame the window system draws around the client area, in pixels (title bar in `top`).
struct WindowFrame {
    int top = 0;
    int left = 0;
    int bottom = 0;
    int right = 0;
};

struct ClientPosition {
    int x = 0;
    int y = 0;
};

// The client area's top-left corner for a client of `width` x `height` inside `workArea`. The whole
// framed window is centred when it fits; along an axis where it does not, it starts at the work
// area's start (title bar and left edge visible) and the rest runs off the far edge.
ClientPosition placeInsideWorkArea(const ScreenArea& workArea, int width, int height, const WindowFrame& frame);

}  // namespace quenra::render
