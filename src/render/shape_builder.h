#pragma once

#include <optional>
#include <vector>

#include "render/render_interface.h"

// Turns page boxes into canvas draw calls: rectangles, rounded boxes with a one-pixel alpha fringe
// so edges look smooth, and rings for rounded borders. Everything is clipped on the CPU against
// one rectangle, so the result is the same on every drawing path.
namespace quenra::render {

struct Rect {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    float right() const { return x + width; }
    float bottom() const { return y + height; }
    bool empty() const { return width <= 0.0f || height <= 0.0f; }
};

// The overlap of two rectangles; empty (zero size) when they do not meet.
Rect intersect(const Rect& a, const Rect& b);

// Horizontal and vertical radius of each corner, clockwise from the top left.
struct CornerRadii {
    float topLeftX = 0, topLeftY = 0;
    float topRightX = 0, topRightY = 0;
    float bottomRightX = 0, bottomRightY = 0;
    float bottomLeftX = 0, bottomLeftY = 0;

    bool any() const {
        return topLeftX > 0 || topLeftY > 0 || topRightX > 0 || topRightY > 0 || bottomRightX > 0 ||
               bottomRightY > 0 || bottomLeftX > 0 || bottomLeftY > 0;
    }
    // Each radius reduced by the border widths next to it (the inner edge of a border).
    CornerRadii shrunk(float left, float top, float right, float bottom) const;
};

// Where a texture lies on the page: the rectangle that shows texture coordinates (0,0)..(1,1).
struct TexturePlacement {
    TextureHandle texture = 0;
    Rect area;
};

class ShapeBuilder {
public:
    explicit ShapeBuilder(RenderInterface& canvas) : canvas_(canvas) {}

    // Shapes outside `clip` are dropped, shapes crossing it are cut to it.
    void setClip(const Rect& clip) { clip_ = clip; }
    const Rect& clip() const { return clip_; }
    // Shapes outside `cull` are dropped but the rest are drawn whole: the canvas's scissor limits
    // them, so a repainted part of the page comes out exactly as in a whole-page draw.
    void setCull(const Rect& cull) { cull_ = cull; }

    // A plain or textured box; rounded corners get the alpha fringe.
    void fillBox(const Rect& box, const CornerRadii& radii, SDL_Color colour,
                 const std::optional<TexturePlacement>& texture = std::nullopt);

    // The band between `outer` and `inner` (inner = outer minus the border widths) in one colour.
    void fillRing(const Rect& outer, const CornerRadii& outerRadii, const Rect& inner,
                  const CornerRadii& innerRadii, SDL_Color colour);

private:
    struct OutlinePoint {
        float x, y;    // on the edge
        float nx, ny;  // outward normal
    };

    std::vector<OutlinePoint> outline(const Rect& box, const CornerRadii& radii, int segments) const;
    void emitPolygon(std::vector<Vertex> polygon, const std::optional<TexturePlacement>& texture);
    Vertex makeVertex(float x, float y, SDL_Color colour, std::uint8_t alpha,
                      const std::optional<TexturePlacement>& texture) const;

    RenderInterface& canvas_;
    Rect clip_{0, 0, 1e6f, 1e6f};
    Rect cull_{0, 0, 1e6f, 1e6f};
    std::vector<int> indices_;
};

}  // namespace quenra::render
