/*
 * Computes the client-area corner that centres the framed window in a work area, or pins it to the
 * area's start where it is too big.
 */
#include "render/window_placement.h"

#include <algorithm>

namespace quenra::render {
namespace {

// The framed window's start along one axis.
int frameStart(int areaStart, int areaLength, int framedLength) {
    return areaStart + std::max(0, (areaLength - framedLength) / 2);
}

}  // namespace

ClientPosition placeInsideWorkArea(const ScreenArea& workArea, int width, int height, const WindowFrame& frame) {
    // Negative frame sizes count as 0. Example: work area 0..1920, client 800 wide, side edges 8
    // each: framed 816, start (1920 − 816) / 2 = 552, client x 560.
    const WindowFrame edges{std::max(0, frame.top), std::max(0, frame.left), std::max(0, frame.bottom),
                            std::max(0, frame.right)};
    const int framedWidth = width + edges.left + edges.right;
    const int framedHeight = height + edges.top + edges.bottom;
    return {frameStart(workArea.x, workArea.width, framedWidth) + edges.left,
            frameStart(workArea.y, workArea.height, framedHeight) + edges.top};
}

}  // namespace quenra::render
