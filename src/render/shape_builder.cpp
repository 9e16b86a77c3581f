/*
 * Turns boxes, rounded boxes and border rings into triangles for the canvas, with a soft edge on
 * curved shapes. Square boxes go out as one rectangle cropped to clip_; rounded ones are traced by
 * outline into points with outward directions, and every polygon built from those points is
 * clipped to clip_ by emitPolygon and fanned into triangles for drawTriangles. A shape is dropped
 * early when its part inside clip_ misses cull_. The soft edge is a band of quads whose alpha
 * falls from the colour's alpha to zero across one pixel.
 */
#include "render/shape_builder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace quenra::render {
namespace {

// Half the fringe: the solid shape stops half a pixel inside the edge, the fringe fades to
// nothing half a pixel outside it.
constexpr float kHalfFringe = 0.5f;

// Larger corners get more segments: radius 10 gives 10 / 2 + 2 = 7, radius 0 still gives 3, and
// radius 28 or more is held at 16.
int segmentsFor(const CornerRadii& radii) {
    const float largest = std::max({radii.topLeftX, radii.topLeftY, radii.topRightX, radii.topRightY,
                                    radii.bottomRightX, radii.bottomRightY, radii.bottomLeftX, radii.bottomLeftY});
    return std::clamp(static_cast<int>(largest / 2.0f) + 2, 3, 16);
}

// Every field blends linearly, so u and v follow a clipped position; colour bytes round to
// nearest, so alpha 255 to 0 at t = 0.5 gives 127.5, rounded to 128.
Vertex interpolate(const Vertex& a, const Vertex& b, float t) {
    auto mix = [t](float p, float q) { return p + (q - p) * t; };
    auto mixByte = [t](std::uint8_t p, std::uint8_t q) {
        return static_cast<std::uint8_t>(std::lround(static_cast<float>(p) + (static_cast<float>(q) - p) * t));
    };
    return Vertex{mix(a.x, b.x),
                  mix(a.y, b.y),
                  mixByte(a.red, b.red),
                  mixByte(a.green, b.green),
                  mixByte(a.blue, b.blue),
                  mixByte(a.alpha, b.alpha),
                  mix(a.u, b.u),
                  mix(a.v, b.v)};
}

// Keeps the part of a convex polygon on the inner side of one axis-aligned edge.
template <typename Inside, typename Crossing>
std::vector<Vertex> clipAgainst(const std::vector<Vertex>& polygon, Inside inside, Crossing crossing) {
    std::vector<Vertex> result;
    result.reserve(polygon.size() + 2);
    // One Sutherland-Hodgman step: each edge from current to next keeps current when inside and
    // adds the crossing point when the edge enters or leaves, so a convex polygon stays convex.
    for (std::size_t i = 0; i < polygon.size(); ++i) {
        const Vertex& current = polygon[i];
        const Vertex& next = polygon[(i + 1) % polygon.size()];
        const bool currentInside = inside(current);
        if (currentInside) {
            result.push_back(current);
        }
        // Reached only when the ends lie on opposite sides of the line, so the crossing's divisor
        // (b minus a) is never zero.
        if (currentInside != inside(next)) {
            result.push_back(interpolate(current, next, crossing(current, next)));
        }
    }
    return result;
}

}  // namespace

Rect intersect(const Rect& a, const Rect& b) {
    const float left = std::max(a.x, b.x);
    const float top = std::max(a.y, b.y);
    const float right = std::min(a.right(), b.right());
    const float bottom = std::min(a.bottom(), b.bottom());
    // Disjoint boxes answer a zero-size box at the crossed corner: {0, 0, 10, 10} and {20, 0, 5,
    // 5} give {20, 0, 0, 0}.
    if (right <= left || bottom <= top) {
        return Rect{left, top, 0.0f, 0.0f};
    }
    return Rect{left, top, right - left, bottom - top};
}

CornerRadii CornerRadii::shrunk(float left, float top, float right, float bottom) const {
    // Each radius loses the inset of the side it touches, floored at 0: a top-left x radius of 8
    // with a left inset of 3 becomes 5; with an inset of 10 it becomes 0.
    auto less = [](float radius, float by) { return std::max(0.0f, radius - by); };
    return CornerRadii{less(topLeftX, left),     less(topLeftY, top),        less(topRightX, right),
                       less(topRightY, top),     less(bottomRightX, right), less(bottomRightY, bottom),
                       less(bottomLeftX, left),  less(bottomLeftY, bottom)};
}

std::vector<ShapeBuilder::OutlinePoint> ShapeBuilder::outline(const Rect& box, const CornerRadii& radii,
                                                              int segments) const {
    // Radii that do not fit are scaled down together, as CSS does.
    auto fit = [](float length, float first, float second) {
        // Factor for one side whose two radii overlap: width 100 with top radii 60 and 60 gives
        // 100 / 120, about 0.83; the smallest factor over the four sides scales all eight radii.
        return first + second > length && first + second > 0 ? length / (first + second) : 1.0f;
    };
    const float scale = std::min({1.0f, fit(box.width, radii.topLeftX, radii.topRightX),
                                  fit(box.width, radii.bottomLeftX, radii.bottomRightX),
                                  fit(box.height, radii.topLeftY, radii.bottomLeftY),
                                  fit(box.height, radii.topRightY, radii.bottomRightY)});
    struct Corner {
        float centreX, centreY, radiusX, radiusY, startAngle;
    };
    const float pi = std::numbers::pi_v<float>;
    // Corners run top left, top right, bottom right, bottom left, each sweeping a quarter turn
    // from its start angle; with y downward this traces the box clockwise on screen, and cosine
    // and sine give each point's outward direction.
    const Corner corners[4] = {
        {box.x + radii.topLeftX * scale, box.y + radii.topLeftY * scale, radii.topLeftX * scale,
         radii.topLeftY * scale, pi},
        {box.right() - radii.topRightX * scale, box.y + radii.topRightY * scale, radii.topRightX * scale,
         radii.topRightY * scale, 1.5f * pi},
        {box.right() - radii.bottomRightX * scale, box.bottom() - radii.bottomRightY * scale,
         radii.bottomRightX * scale, radii.bottomRightY * scale, 0.0f},
        {box.x + radii.bottomLeftX * scale, box.bottom() - radii.bottomLeftY * scale, radii.bottomLeftX * scale,
         radii.bottomLeftY * scale, 0.5f * pi},
    };
    std::vector<OutlinePoint> points;
    points.reserve(4 * static_cast<std::size_t>(segments + 1));
    for (const Corner& corner : corners) {
        // segments + 1 points per corner, 4 x (segments + 1) in all; a corner of zero radius
        // repeats its point with turning directions, which still fans a fringe around it.
        for (int step = 0; step <= segments; ++step) {
            const float angle = corner.startAngle + 0.5f * pi * static_cast<float>(step) / static_cast<float>(segments);
            const float cosine = std::cos(angle);
            const float sine = std::sin(angle);
            points.push_back({corner.centreX + corner.radiusX * cosine, corner.centreY + corner.radiusY * sine,
                              cosine, sine});
        }
    }
    return points;
}

Vertex ShapeBuilder::makeVertex(float x, float y, SDL_Color colour, std::uint8_t alpha,
                                const std::optional<TexturePlacement>& texture) const {
    Vertex vertex{x, y, colour.r, colour.g, colour.b, alpha, 0.0f, 0.0f};
    // u and v stretch the texture over its area: at x = area.x + area.width / 2, u is 0.5. A
    // zero-size area leaves 0, 0 and divides by nothing.
    if (texture && texture->area.width > 0 && texture->area.height > 0) {
        vertex.u = (x - texture->area.x) / texture->area.width;
        vertex.v = (y - texture->area.y) / texture->area.height;
    }
    return vertex;
}

void ShapeBuilder::emitPolygon(std::vector<Vertex> polygon, const std::optional<TexturePlacement>& texture) {
    const float left = clip_.x;
    const float top = clip_.y;
    const float right = clip_.right();
    const float bottom = clip_.bottom();
    // Clipped against the left, right, top and bottom of clip_ in turn, stopping as soon as fewer
    // than three vertices remain.
    polygon = clipAgainst(
        polygon, [left](const Vertex& v) { return v.x >= left; },
        [left](const Vertex& a, const Vertex& b) { return (left - a.x) / (b.x - a.x); });
    if (polygon.size() < 3) {
        return;
    }
    polygon = clipAgainst(
        polygon, [right](const Vertex& v) { return v.x <= right; },
        [right](const Vertex& a, const Vertex& b) { return (right - a.x) / (b.x - a.x); });
    if (polygon.size() < 3) {
        return;
    }
    polygon = clipAgainst(
        polygon, [top](const Vertex& v) { return v.y >= top; },
        [top](const Vertex& a, const Vertex& b) { return (top - a.y) / (b.y - a.y); });
    if (polygon.size() < 3) {
        return;
    }
    polygon = clipAgainst(
        polygon, [bottom](const Vertex& v) { return v.y <= bottom; },
        [bottom](const Vertex& a, const Vertex& b) { return (bottom - a.y) / (b.y - a.y); });
    if (polygon.size() < 3) {
        return;
    }
    // A fan from vertex 0: n vertices give n - 2 triangles, which holds because the clipped
    // polygon is convex; indices_ is cleared and reused on every call.
    indices_.clear();
    for (std::size_t i = 1; i + 1 < polygon.size(); ++i) {
        indices_.push_back(0);
        indices_.push_back(static_cast<int>(i));
        indices_.push_back(static_cast<int>(i + 1));
    }
    canvas_.drawTriangles(polygon, indices_, texture ? texture->texture : 0);
}

void ShapeBuilder::fillBox(const Rect& box, const CornerRadii& radii, SDL_Color colour,
                           const std::optional<TexturePlacement>& texture) {
    if (box.empty() || colour.a == 0) {
        return;
    }
    const Rect visible = intersect(box, clip_);
    // Dropped when the part inside clip_ misses cull_.
    if (visible.empty() || intersect(visible, cull_).empty()) {
        return;
    }
    if (!radii.any()) {
        if (!texture) {
            canvas_.drawRect(visible.x, visible.y, visible.width, visible.height, colour);
            return;
        }
        const Rect& area = texture->area;
        if (area.width <= 0 || area.height <= 0) {
            return;
        }
        // Texture coordinates follow the crop: with an area at x 0 and width 200, a visible span
        // from 50 to 150 gives u from 0.25 to 0.75.
        canvas_.drawRect(visible.x, visible.y, visible.width, visible.height, colour, texture->texture,
                         (visible.x - area.x) / area.width, (visible.y - area.y) / area.height,
                         (visible.right() - area.x) / area.width, (visible.bottom() - area.y) / area.height);
        return;
    }
    // This path is not cropped to visible; emitPolygon clips each polygon to clip_ instead.
    const std::vector<OutlinePoint> edge = outline(box, radii, segmentsFor(radii));
    std::vector<Vertex> inner;
    inner.reserve(edge.size());
    for (const OutlinePoint& point : edge) {
        // The solid body is the outline pulled half a pixel inward.
        inner.push_back(makeVertex(point.x - kHalfFringe * point.nx, point.y - kHalfFringe * point.ny, colour,
                                   colour.a, texture));
    }
    emitPolygon(inner, texture);
    for (std::size_t i = 0; i < edge.size(); ++i) {
        const OutlinePoint& p = edge[i];
        const OutlinePoint& q = edge[(i + 1) % edge.size()];
        // One fringe quad per outline step: full alpha on the inner side, zero half a pixel
        // outside the edge.
        emitPolygon({makeVertex(p.x - kHalfFringe * p.nx, p.y - kHalfFringe * p.ny, colour, colour.a, texture),
                     makeVertex(p.x + kHalfFringe * p.nx, p.y + kHalfFringe * p.ny, colour, 0, texture),
                     makeVertex(q.x + kHalfFringe * q.nx, q.y + kHalfFringe * q.ny, colour, 0, texture),
                     makeVertex(q.x - kHalfFringe * q.nx, q.y - kHalfFringe * q.ny, colour, colour.a, texture)},
                    texture);
    }
}

void ShapeBuilder::fillRing(const Rect& outer, const CornerRadii& outerRadii, const Rect& inner,
                            const CornerRadii& innerRadii, SDL_Color colour) {
    if (outer.empty() || colour.a == 0 || intersect(intersect(outer, clip_), cull_).empty()) {
        return;
    }
    // Both outlines use the outer radii's count so their points pair index by index; outline
    // always yields 4 x (segments + 1) points, so the sizes differ only when inner is empty.
    const int segments = segmentsFor(outerRadii);
    const std::vector<OutlinePoint> outside = outline(outer, outerRadii, segments);
    const std::vector<OutlinePoint> insideEdge =
        inner.empty() ? std::vector<OutlinePoint>() : outline(inner, innerRadii, segments);
    if (insideEdge.size() != outside.size()) {
        // With no hole, the whole outer box is filled.
        fillBox(outer, outerRadii, colour);
        return;
    }
    const std::optional<TexturePlacement> none;
    for (std::size_t i = 0; i < outside.size(); ++i) {
        const std::size_t j = (i + 1) % outside.size();
        const OutlinePoint& o1 = outside[i];
        const OutlinePoint& o2 = outside[j];
        const OutlinePoint& i1 = insideEdge[i];
        const OutlinePoint& i2 = insideEdge[j];
        // The solid band runs from the outer edge pulled inward to the inner edge pushed outward,
        // both by half a pixel.
        emitPolygon({makeVertex(o1.x - kHalfFringe * o1.nx, o1.y - kHalfFringe * o1.ny, colour, colour.a, none),
                     makeVertex(o2.x - kHalfFringe * o2.nx, o2.y - kHalfFringe * o2.ny, colour, colour.a, none),
                     makeVertex(i2.x + kHalfFringe * i2.nx, i2.y + kHalfFringe * i2.ny, colour, colour.a, none),
                     makeVertex(i1.x + kHalfFringe * i1.nx, i1.y + kHalfFringe * i1.ny, colour, colour.a, none)},
                    none);
        // Fringes on both edges of the band.
        emitPolygon({makeVertex(o1.x - kHalfFringe * o1.nx, o1.y - kHalfFringe * o1.ny, colour, colour.a, none),
                     makeVertex(o1.x + kHalfFringe * o1.nx, o1.y + kHalfFringe * o1.ny, colour, 0, none),
                     makeVertex(o2.x + kHalfFringe * o2.nx, o2.y + kHalfFringe * o2.ny, colour, 0, none),
                     makeVertex(o2.x - kHalfFringe * o2.nx, o2.y - kHalfFringe * o2.ny, colour, colour.a, none)},
                    none);
        // This fringe fades toward the hole, since the inner outline's directions point away from
        // it.
        emitPolygon({makeVertex(i1.x + kHalfFringe * i1.nx, i1.y + kHalfFringe * i1.ny, colour, colour.a, none),
                     makeVertex(i2.x + kHalfFringe * i2.nx, i2.y + kHalfFringe * i2.ny, colour, colour.a, none),
                     makeVertex(i2.x - kHalfFringe * i2.nx, i2.y - kHalfFringe * i2.ny, colour, 0, none),
                     makeVertex(i1.x - kHalfFringe * i1.nx, i1.y - kHalfFringe * i1.ny, colour, 0, none)},
                    none);
    }
}

}  // namespace quenra::render
