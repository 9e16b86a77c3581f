// Element operations: what the page controller reads and changes on one element.
#include "ui/document/element_ref.h"

#include <algorithm>
#include <optional>

#include "ui/document/hit_test.h"
#include "ui/document/page_document.h"

namespace quenra::ui::document {

// Nothing is cached: every call looks the serial up in the document again, so a ref outlives
// rebuilds and becomes invalid once the document no longer resolves the serial; a default ref has
// no document and is never valid.
bool ElementRef::valid() const { return document_ && document_->node(serial_); }

// An invalid ref and an element without an id both answer an empty string, so the two cannot be
// told apart here.
std::string ElementRef::id() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    const std::string* value = target ? target->attribute("id") : nullptr;
    return value ? *value : std::string();
}

std::string ElementRef::tag() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    return target ? target->tag : std::string();
}

// A node without a parent answers a default, invalid ref.
ElementRef ElementRef::parent() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    return target && target->parent ? ElementRef(document_, target->parent->serial) : ElementRef();
}

std::string ElementRef::text() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    return target ? target->textContent() : std::string();
}

void ElementRef::setText(std::string_view text) {
    if (PageNode* target = valid() ? document_->node(serial_) : nullptr) {
        document_->setTextOf(*target, text);
    }
}

void ElementRef::setInnerMarkup(std::string_view markup) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target) {
        return;
    }
    // A fragment that parses to text nodes only is joined and handed to setTextOf instead of
    // replacing the children; an empty parse result counts as text-only because all_of holds on an
    // empty range.
    auto parsed = parseHtmlFragment(markup);
    const bool onlyText = std::all_of(parsed.begin(), parsed.end(), [](const auto& child) { return child->isText; });
    if (onlyText) {
        std::string text;
        for (const auto& child : parsed) {
            text += child->text;
        }
        document_->setTextOf(*target, text);
        return;
    }
    // forget runs while target->children still holds the old nodes, before the assignment below
    // replaces them.
    for (auto& child : target->children) {
        document_->forget(*child);
    }
    target->children = std::move(parsed);
    // Each parsed node gets its parent pointer and is registered through adopt before the rebuild
    // is requested.
    for (auto& child : target->children) {
        child->parent = target;
        document_->adopt(*child);
    }
    document_->requestRebuild();
}

bool ElementRef::hasClass(std::string_view name) const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    const std::string* classes = target ? target->attribute("class") : nullptr;
    return classes && hasClassName(*classes, name);
}

void ElementRef::setClass(std::string_view name, bool present) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    // Adding a class that is present or removing one that is absent returns here, so no rebuild is
    // requested; an empty name is ignored.
    if (!target || name.empty() || hasClass(name) == present) {
        return;
    }
    const std::string* classes = target->attribute("class");
    // A missing class attribute counts as an empty list, so adding to an element without classes
    // creates the attribute.
    target->setAttribute("class", withClassName(classes ? *classes : std::string(), name, present));
    document_->requestRebuild();
}

// Unlike id(), an absent attribute (nullopt) and an empty value are kept apart.
std::optional<std::string> ElementRef::attribute(std::string_view name) const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    const std::string* value = target ? target->attribute(name) : nullptr;
    return value ? std::optional<std::string>(*value) : std::nullopt;
}

void ElementRef::setAttribute(std::string_view name, std::string_view value) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target || name.empty()) {
        return;
    }
    // Writing the value already stored is a no-op and requests nothing.
    if (const std::string* current = target->attribute(name); current && *current == value) {
        return;
    }
    // For text inputs and selects the value goes through setValue, so the caret or the chosen
    // option is updated instead of a plain attribute write.
    if (name == "value" && (TextInputControl::isTextInput(target) || SelectControl::isSelect(target))) {
        setValue(value);
        return;
    }
    target->setAttribute(name, value);
    // An inline style change is re-applied in place; every other attribute requests a full
    // rebuild.
    if (name == "style") {
        document_->applyInlineStyle(*target);
    } else {
        document_->requestRebuild();
    }
}

void ElementRef::removeAttribute(std::string_view name) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    // The node's removeAttribute answers false when the attribute was absent, which skips all
    // refresh work.
    if (!target || !target->removeAttribute(name)) {
        return;
    }
    if (name == "style") {
        document_->applyInlineStyle(*target);
    } else {
        document_->requestRebuild();
    }
}

// Only the inline style attribute is read; a value from a style sheet is not seen here.
std::optional<std::string> ElementRef::property(std::string_view name) const {
    const auto style = attribute("style");
    return style ? styleProperty(*style, name) : std::nullopt;
}

void ElementRef::setProperty(std::string_view name, std::string_view value) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target || name.empty()) {
        return;
    }
    const std::string* style = target->attribute("style");
    // The property is merged into the existing inline style, empty when the attribute is missing;
    // an unchanged result writes nothing.
    const std::string updated = withStyleProperty(style ? *style : std::string(), name, value);
    if (style && *style == updated) {
        return;
    }
    target->setAttribute("style", updated);
    // These change which boxes exist, which the in-place path does not redo reliably.
    if (name == "display" || name == "position" || name == "float") {
        document_->requestRebuild();
    } else {
        document_->applyInlineStyle(*target);
    }
}

void ElementRef::removeProperty(std::string_view name) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    const std::string* style = target ? target->attribute("style") : nullptr;
    // Nothing happens unless the inline style carries the property; withStyleProperty with nullopt
    // takes it out, and the same display/position/float split as in setProperty picks the refresh.
    if (!style || !styleProperty(*style, name)) {
        return;
    }
    target->setAttribute("style", withStyleProperty(*style, name, std::nullopt));
    if (name == "display" || name == "position" || name == "float") {
        document_->requestRebuild();
    } else {
        document_->applyInlineStyle(*target);
    }
}

std::string ElementRef::value() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target) {
        return {};
    }
    // A select answers its chosen option's value; every other element answers its value attribute,
    // empty when absent.
    if (SelectControl::isSelect(target)) {
        return SelectControl::value(*target);
    }
    const std::string* value = target->attribute("value");
    return value ? *value : std::string();
}

void ElementRef::setValue(std::string_view value) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target) {
        return;
    }
    // Select values are matched against the options by SelectControl::indexOf and applied through
    // chooseOption.
    if (SelectControl::isSelect(target)) {
        // A value no option carries leaves the choice as it was.
        if (const auto index = SelectControl::indexOf(*target, value)) {
            document_->chooseOption(*target, *index);
        }
        return;
    }
    if (TextInputControl::isTextInput(target)) {
        // Text inputs take the whole text, with the caret placed after its last byte.
        document_->setInputValue(*target, std::string(value), value.size());
        return;
    }
    // Any other element stores the attribute and requests a rebuild, unless the value is
    // unchanged.
    if (const std::string* current = target->attribute("value"); current && *current == value) {
        return;
    }
    target->setAttribute("value", value);
    document_->requestRebuild();
}

bool ElementRef::appendChild(const ElementRef& child) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target || !child.valid() || child.document_ != document_) {
        return false;
    }
    // Only nodes held in the document's detached_ list can be appended, matched by serial.
    auto& detached = document_->detached_;
    const auto found = std::find_if(detached.begin(), detached.end(),
                                    [&child](const auto& candidate) { return candidate->serial == child.serial_; });
    if (found == detached.end()) {
        return false;  // only created elements move; page elements stay where they are
    }
    (*found)->parent = target;
    target->children.push_back(std::move(*found));
    detached.erase(found);
    document_->requestRebuild();
    return true;
}

ElementBox ElementRef::box() const {
    if (!valid()) {
        return {};
    }
    // update() runs first so the geometry comes from the latest layout; a serial without a live
    // element answers a zero box.
    document_->update();
    const auto live = document_->liveElement(serial_);
    if (!live) {
        return {};
    }
    const litehtml::position box = borderBox(live);
    return {box.x, box.y, box.width, box.height};
}

namespace {

// Grows extent to the union of the placements of the visible descendants. Zero-width or
// zero-height boxes are not added, yet their children are still visited; hidden children are
// skipped with their subtrees.
void extendBy(const litehtml::element::ptr& element, std::optional<litehtml::position>& extent) {
    for (std::size_t i = 0; i < element->get_children_count(); ++i) {
        const auto child = element->get_child(static_cast<int>(i));
        if (!child || !child->is_visible()) continue;
        const litehtml::position box = child->get_placement();
        if (box.width > 0 && box.height > 0) {
            if (!extent) {
                extent = box;
            } else {
                // right and bottom are taken before x and y move, since right() and bottom() read
                // the old origin. Example: extent {0,0,10,10} and box {5,5,10,10} give right 15
                // and bottom 15, so extent becomes {0,0,15,15}.
                const int right = std::max(extent->right(), box.right());
                const int bottom = std::max(extent->bottom(), box.bottom());
                extent->x = std::min(extent->x, box.x);
                extent->y = std::min(extent->y, box.y);
                extent->width = right - extent->x;
                extent->height = bottom - extent->y;
            }
        }
        extendBy(child, extent);
    }
}

}  // namespace

// Only descendants count, not the element's own box; with no drawn descendant the result is a zero
// box.
ElementBox ElementRef::contentExtent() const {
    if (!valid()) return {};
    document_->update();
    const auto live = document_->liveElement(serial_);
    if (!live) return {};
    std::optional<litehtml::position> extent;
    extendBy(live, extent);
    if (!extent) return {};
    return {extent->x, extent->y, extent->width, extent->height};
}

ElementBox ElementRef::contentBox() const {
    if (!valid()) {
        return {};
    }
    document_->update();
    const auto live = document_->liveElement(serial_);
    if (!live) {
        return {};
    }
    // The placement is taken as is, without the padding and border that box() adds.
    const litehtml::position box = live->get_placement();
    return {box.x, box.y, box.width, box.height};
}

}  // namespace quenra::ui::document
