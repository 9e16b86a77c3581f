#pragma once

#include <litehtml/litehtml.h>

// Geometry of laid-out litehtml elements, and the one hit test of the document layer: every
// question "what is at this point" goes through elementAtPoint.
namespace quenra::ui::document {

// The border box of a laid-out element, in page pixels.
litehtml::position borderBox(const litehtml::element::ptr& element);

bool boxContains(const litehtml::position& box, int x, int y);

// The element drawn on top at page point (x, y) in `root`'s subtree, in paint order (positive
// z-index highest first, then positioned elements, then the flow, then negative z-index; later
// siblings above earlier ones). Hidden elements and parts clipped by a parent's overflow are not
// hit. Null when nothing is there.
litehtml::element::ptr elementAtPoint(const litehtml::element::ptr& root, int x, int y);

}  // namespace quenra::ui::document
