/*
 * Finds what a pointer hits in a laid-out litehtml tree. borderBox turns an element's placement
 * into its border box, boxContains tests a point against such a box, and elementAtPoint walks the
 * tree recursively, trying children from the top of the paint order down before the element
 * itself.
 */
#include "ui/document/hit_test.h"

#include <algorithm>
#include <vector>

namespace quenra::ui::document {

litehtml::position borderBox(const litehtml::element::ptr& element) {
    litehtml::position box = element->get_placement();
    const int left = element->padding_left() + element->border_left();
    const int top = element->padding_top() + element->border_top();
    // Example: placement x 100 and width 50, with left padding 4 and border 1 and right padding 4
    // and border 1, give x 95 and width 60.
    box.x -= left;
    box.y -= top;
    box.width += left + element->padding_right() + element->border_right();
    box.height += top + element->padding_bottom() + element->border_bottom();
    return box;
}

bool boxContains(const litehtml::position& box, int x, int y) {
    // Left and top edges are inside, right and bottom edges outside, so two adjacent boxes never
    // both contain a point.
    return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
}

litehtml::element::ptr elementAtPoint(const litehtml::element::ptr& element, int x, int y) {
    if (!element || element->get_display() == litehtml::display_none ||
        element->get_visibility() != litehtml::visibility_visible) {
        return nullptr;
    }
    // A point outside the box can still hit an overflowing descendant, unless the element clips
    // its overflow.
    const bool inside = boxContains(borderBox(element), x, y);
    if (!inside && element->get_overflow() != litehtml::overflow_visible) {
        return nullptr;  // clipped away
    }
    struct Candidate {
        int layer;
        int z;
        std::size_t index;
        litehtml::element::ptr element;
    };
    std::vector<Candidate> children;
    children.reserve(element->get_children_count());
    for (std::size_t i = 0; i < element->get_children_count(); ++i) {
        litehtml::element::ptr child = element->get_child(static_cast<int>(i));
        const bool positioned = child->get_element_position() != litehtml::element_position_static;
        const int z = positioned ? child->get_zindex() : 0;
        // Layer 3 holds positive z-index, 2 positioned elements at z 0, 1 the flow and 0 negative
        // z-index; the sort puts higher layers, higher z and later siblings first.
        const int layer = !positioned ? 1 : (z < 0 ? 0 : (z == 0 ? 2 : 3));
        children.push_back({layer, z, i, std::move(child)});
    }
    std::sort(children.begin(), children.end(), [](const Candidate& a, const Candidate& b) {
        if (a.layer != b.layer) {
            return a.layer > b.layer;
        }
        if (a.z != b.z) {
            return a.z > b.z;
        }
        return a.index > b.index;
    });
    for (const Candidate& child : children) {
        if (auto hit = elementAtPoint(child.element, x, y)) {
            return hit;
        }
    }
    return inside ? element : nullptr;
}

}  // namespace quenra::ui::document
