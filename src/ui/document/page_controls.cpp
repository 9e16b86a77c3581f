// Element operations, pointer and keyboard input, hit testing and the form controls of the
// document layer.
#include <algorithm>
#include <charconv>

#include "ui/document/page_document.h"
#include "util/text.h"

namespace quenra::ui::document {
namespace {

// A UTF-8 continuation byte has the bit pattern 10xxxxxx: of the two bytes 0xC3 0xA9 only the
// second masks to 0x80.
bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// Steps back over continuation bytes to the start of the previous character; with bytes 61 C3 A9
// and position 3 it stops at 1. Position 0 stays 0.
std::size_t previousCharacter(const std::string& text, std::size_t position) {
    if (position == 0) {
        return 0;
    }
    --position;
    while (position > 0 && isContinuationByte(text[position])) {
        --position;
    }
    return position;
}

// Steps forward to the start of the next character, clamped to the size; with bytes 61 C3 A9 and
// position 1 it answers 3.
std::size_t nextCharacter(const std::string& text, std::size_t position) {
    if (position >= text.size()) {
        return text.size();
    }
    ++position;
    while (position < text.size() && isContinuationByte(text[position])) {
        ++position;
    }
    return position;
}

// Counts lead bytes, which equals the character count only for valid UTF-8; the three bytes above
// count as 2.
std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

// The placement widened by padding and border on each side, giving the border box that hitTest and
// ElementRef::box use.
litehtml::position borderBox(const litehtml::element::ptr& element) {
    litehtml::position box = element->get_placement();
    const int left = element->padding_left() + element->border_left();
    const int top = element->padding_top() + element->border_top();
    box.x -= left;
    box.y -= top;
    box.width += left + element->padding_right() + element->border_right();
    box.height += top + element->padding_bottom() + element->border_bottom();
    return box;
}

// Left and top edges are inside, right and bottom edges outside.
bool contains(const litehtml::position& box, int x, int y) {
    return x >= box.x && y >= box.y && x < box.x + box.width && y < box.y + box.height;
}

}  // namespace

// ---------------------------------------------------------------- ElementRef

bool ElementRef::valid() const { return document_ && document_->node(serial_); }

// Each lookup resolves the serial anew; an invalid ref or a missing id answers empty.
std::string ElementRef::id() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    const std::string* value = target ? target->attribute("id") : nullptr;
    return value ? *value : std::string();
}

std::string ElementRef::tag() const {
    const PageNode* target = valid() ? document_->node(serial_) : nullptr;
    return target ? target->tag : std::string();
}

// A parentless node gives a default, invalid ref.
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
    // A text-only parse, including an empty one, is joined and passed to setTextOf; anything else
    // replaces the children and requests a rebuild.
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
    // forget runs while target->children still holds the old nodes, before the assignment replaces
    // them; each new node then gets its parent and is registered through adopt.
    for (auto& child : target->children) {
        document_->forget(*child);
    }
    target->children = std::move(parsed);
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
    // No-op when the class is already in the wanted state or the name is empty, so no rebuild is
    // requested.
    if (!target || name.empty() || hasClass(name) == present) {
        return;
    }
    const std::string* classes = target->attribute("class");
    target->setAttribute("class", withClassName(classes ? *classes : std::string(), name, present));
    document_->requestRebuild();
}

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
    if (const std::string* current = target->attribute(name); current && *current == value) {
        return;
    }
    // The value of a text input or select is routed to setValue, so the caret or the chosen option
    // follow.
    if (name == "value" && (document_->isTextInput(target) || document_->isSelect(target))) {
        setValue(value);
        return;
    }
    target->setAttribute(name, value);
    // Inline style is re-applied in place; other attributes need a full rebuild.
    if (name == "style") {
        document_->applyInlineStyle(*target);
    } else {
        document_->requestRebuild();
    }
}

void ElementRef::removeAttribute(std::string_view name) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target || !target->removeAttribute(name)) {
        return;
    }
    if (name == "style") {
        document_->applyInlineStyle(*target);
    } else {
        document_->requestRebuild();
    }
}

std::optional<std::string> ElementRef::property(std::string_view name) const {
    // Only the inline style attribute is read, not style sheet values.
    const auto style = attribute("style");
    return style ? styleProperty(*style, name) : std::nullopt;
}

void ElementRef::setProperty(std::string_view name, std::string_view value) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target || name.empty()) {
        return;
    }
    const std::string* style = target->attribute("style");
    // An unchanged merged style writes nothing and requests nothing.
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
    // Returns early unless the inline style holds the property; removal then uses the same refresh
    // split as setProperty.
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
    // A select answers selectValue; other elements answer their value attribute.
    if (document_->isSelect(target)) {
        return document_->selectValue(*target);
    }
    const std::string* value = target->attribute("value");
    return value ? *value : std::string();
}

void ElementRef::setValue(std::string_view value) {
    PageNode* target = valid() ? document_->node(serial_) : nullptr;
    if (!target) {
        return;
    }
    if (document_->isSelect(target)) {
        // Options are matched by their value attribute, or by their text when they have none; the
        // first match is chosen, and the return stops a later option with the same value from
        // being picked.
        const auto choices = document_->options(*target);
        for (std::size_t i = 0; i < choices.size(); ++i) {
            const std::string* optionValue = choices[i]->attribute("value");
            if ((optionValue ? *optionValue : choices[i]->textContent()) == value) {
                document_->chooseOption(*target, i);
                return;
            }
        }
        return;  // a value no option carries leaves the choice as it was
    }
    if (document_->isTextInput(target)) {
        // The caret goes after the last byte of the new text.
        document_->setInputValue(*target, std::string(value), value.size());
        return;
    }
    // Other elements store the attribute and rebuild, unless nothing changes.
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
    // Only nodes in detached_ can move; found is erased only after its node has been moved into
    // the children.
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
    // Layout is brought up to date first; no live element means a zero box.
    document_->update();
    const auto live = document_->liveElement(serial_);
    if (!live) {
        return {};
    }
    const litehtml::position box = borderBox(live);
    return {box.x, box.y, box.width, box.height};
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
    // The raw placement, without padding and border.
    const litehtml::position box = live->get_placement();
    return {box.x, box.y, box.width, box.height};
}

// ---------------------------------------------------------------- controls

bool PageDocument::isSelect(const PageNode* candidate) const { return candidate && candidate->tag == "select"; }

// A text input is an input element whose type is missing, empty or "text" in any letter case;
// every other type answers false.
bool PageDocument::isTextInput(const PageNode* candidate) const {
    if (!candidate || candidate->tag != "input") {
        return false;
    }
    const std::string* type = candidate->attribute("type");
    return !type || util::equalsIgnoreAsciiCase(*type, "text") || type->empty();
}

// Collects option elements depth-first in document order: children are pushed in reverse so the
// stack pops them first to last. Text nodes are skipped, an option's own children are not
// searched, and any other element is descended into.
std::vector<const PageNode*> PageDocument::options(const PageNode& select) const {
    std::vector<const PageNode*> found;
    std::vector<const PageNode*> pending;
    for (auto it = select.children.rbegin(); it != select.children.rend(); ++it) {
        pending.push_back(it->get());
    }
    while (!pending.empty()) {
        const PageNode* current = pending.back();
        pending.pop_back();
        if (current->isText) {
            continue;
        }
        if (current->tag == "option") {
            found.push_back(current);
            continue;
        }
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
            pending.push_back(it->get());  // options inside an optgroup
        }
    }
    return found;
}

// With several options marked selected the last one wins, and with none the first option does. The
// answer is the option's value attribute, or its text when it has none; a select without options
// answers empty.
std::string PageDocument::selectValue(const PageNode& select) const {
    const auto choices = options(select);
    if (choices.empty()) {
        return {};
    }
    const PageNode* chosen = choices.front();
    for (const PageNode* option : choices) {
        if (option->attribute("selected")) {
            chosen = option;
        }
    }
    const std::string* value = chosen->attribute("value");
    return value ? *value : chosen->textContent();
}

// Answers the text of the first option whose value equals the chosen value, so options sharing a
// value show the first one's text.
std::string PageDocument::selectLabel(const PageNode& select) const {
    const std::string chosen = selectValue(select);
    for (const PageNode* option : options(select)) {
        const std::string* value = option->attribute("value");
        if ((value ? *value : option->textContent()) == chosen) {
            return option->textContent();
        }
    }
    return {};
}

// An index past the options is ignored. Afterwards only the chosen option carries the selected
// attribute, and nothing is redrawn when the select's value stayed the same.
void PageDocument::chooseOption(PageNode& select, std::size_t index) {
    const auto choices = options(select);
    if (index >= choices.size()) {
        return;
    }
    const std::string before = selectValue(select);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        auto* option = const_cast<PageNode*>(choices[i]);
        if (i == index) {
            option->setAttribute("selected", "");
        } else {
            option->removeAttribute("selected");
        }
    }
    if (selectValue(select) == before) {
        return;
    }
    // A closed select with a live element only has its shown text swapped for the new label; an
    // open list, or a select without a live element, requests a full rebuild.
    const auto live = liveElement(select.serial);
    if (live && openSelect_ != select.serial) {
        replaceLiveText(live, selectLabel(select));
    } else {
        requestRebuild();
    }
}

// A maxlength that from_chars cannot read as an unsigned number (for example empty or negative),
// or a missing one, means no limit, the largest size_t. Trailing characters are ignored: "10px"
// gives 10.
std::size_t PageDocument::maxLength(const PageNode& input) const {
    const std::string* text = input.attribute("maxlength");
    std::size_t limit = 0;
    if (text && std::from_chars(text->data(), text->data() + text->size(), limit).ec == std::errc()) {
        return limit;
    }
    return static_cast<std::size_t>(-1);
}

// The caret is clamped to the new value's byte length and stored in edits_, which creates the
// entry on first use. Without a live element a rebuild is requested; otherwise a changed value
// replaces the live text.
void PageDocument::setInputValue(PageNode& input, std::string value, std::size_t caret) {
    const std::string* current = input.attribute("value");
    const bool changed = !current || *current != value;
    input.setAttribute("value", value);
    edits_[input.serial].caret = std::min(caret, value.size());
    const auto live = liveElement(input.serial);
    if (!live) {
        requestRebuild();
        return;
    }
    if (changed) {
        replaceLiveText(live, value);
    } else {
        markDirty(live);  // only the caret moved
    }
}

// The element losing focus and the one gaining it get the focus pseudo-class cleared or set, their
// styles re-parsed and a layout marked pending. A newly focused node puts its caret after the last
// byte of its value.
void PageDocument::setFocus(std::uint32_t serial) {
    if (focused_ == serial) {
        return;
    }
    for (const std::uint32_t changing : {focused_, serial}) {
        const auto live = liveElement(changing);
        if (!live) {
            continue;
        }
        live->set_pseudo_class("focus", changing == serial);
        live->refresh_styles();
        live->parse_styles();
        markDirty(live);
        layoutPending_ = true;
    }
    focused_ = serial;
    if (PageNode* input = node(serial)) {
        const std::string* value = input->attribute("value");
        edits_[serial].caret = value ? value->size() : 0;
    }
}

// Draws a one-pixel-wide caret at the content left edge plus the measured width of the text before
// the caret. The height is fontSize + 4 (font size at least 8), cut to the content height when
// that is positive and smaller, and centred. Example: font size 12 in content 30 high gives height
// 16 and top y + 7.
void PageDocument::drawCaret() {
    const PageNode* input = node(focused_);
    const auto live = liveElement(focused_);
    if (!input || !live || !container_) {
        return;
    }
    const std::string* value = input->attribute("value");
    const std::string text = value ? *value : std::string();
    const std::size_t caret = std::min(edits_[focused_].caret, text.size());
    const litehtml::position content = live->get_placement();
    const int offset = container_->measureText(live->get_font(), text.substr(0, caret));
    const int fontSize = std::max(live->get_font_size(), 8);
    const int height = std::min(content.height > 0 ? content.height : fontSize + 4, fontSize + 4);
    const int top = content.y + (content.height - height) / 2;
    const litehtml::web_color colour = live->get_color("color", true, litehtml::web_color(239, 228, 207));
    canvas_.drawRect(static_cast<float>(content.x + offset), static_cast<float>(top), 1.0f,
                     static_cast<float>(height), SDL_Color{colour.red, colour.green, colour.blue, 255});
}

// ---------------------------------------------------------------- hit testing

litehtml::element::ptr PageDocument::hitTest(const litehtml::element::ptr& element, int x, int y) const {
    // A hidden or display:none element hides its whole subtree from the hit test.
    if (!element || element->get_display() == litehtml::display_none ||
        element->get_visibility() != litehtml::visibility_visible) {
        return nullptr;
    }
    const litehtml::position box = borderBox(element);
    const bool inside = contains(box, x, y);
    if (!inside && element->get_overflow() != litehtml::overflow_visible) {
        return nullptr;  // clipped away
    }
    // Children from the top of the paint order down: positive z-index (highest first), then
    // positioned at level 0, then the flow, then negative z-index; later siblings above earlier.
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
        // Layer 3 is positive z-index, 2 positioned at z 0, 1 the flow and 0 negative z-index.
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
        if (auto hit = hitTest(child.element, x, y)) {
            return hit;
        }
    }
    // The element itself is hit only when the point lies in its own border box and no child took
    // it.
    return inside ? element : nullptr;
}

// Lays out first so the test sees current geometry; when serialOf answers 0 the result is an
// invalid ref.
ElementRef PageDocument::elementAt(int x, int y) {
    update();
    if (!live_) {
        return {};
    }
    const std::uint32_t serial = serialOf(hitTest(live_->root(), x, y));
    return serial ? ElementRef(this, serial) : ElementRef();
}

// Uses the last pointer position, and only while the pointer is inside; pointerLeave clears that.
ElementRef PageDocument::hoverElement() {
    return pointerInside_ ? elementAt(pointerX_, pointerY_) : ElementRef();
}

// ---------------------------------------------------------------- input

void PageDocument::pointerMove(int x, int y) {
    // The position is stored for hoverElement, then litehtml updates its hover states; the boxes
    // it reports as changed are marked for repaint and a layout is scheduled.
    pointerX_ = x;
    pointerY_ = y;
    pointerInside_ = true;
    update();
    if (!live_) {
        return;
    }
    litehtml::position::vector boxes;
    if (live_->on_mouse_over(x, y, x, y, boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }
}

void PageDocument::pointerDown(int x, int y, int button) {
    // pointerMove runs first so the hover state and the stored position match the press even
    // without a motion event before it; only the left button goes further.
    pointerMove(x, y);
    if (button != SDL_BUTTON_LEFT || !live_) {
        return;
    }
    pointerPressed_ = true;
    litehtml::position::vector boxes;
    if (live_->on_lbutton_down(x, y, x, y, boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }

    // Walks up from the hit element for a data-qn-option attribute, whose number picks an option
    // of the open select, which is then closed and rebuilt. With no open select or an unreadable
    // number, the search goes on with the parent.
    const litehtml::element::ptr hit = hitTest(live_->root(), x, y);
    for (litehtml::element::ptr current = hit; current; current = current->parent()) {
        const char* optionIndex = current->get_attr("data-qn-option");
        if (!optionIndex) {
            continue;
        }
        std::size_t index = 0;
        const std::string_view text(optionIndex);
        PageNode* select = node(openSelect_);
        if (select && std::from_chars(text.data(), text.data() + text.size(), index).ec == std::errc()) {
            openSelect_ = 0;
            chooseOption(*select, index);
            requestRebuild();
            return;
        }
    }
    // previouslyOpen keeps which list was open before this click closed it, so a click on that
    // same select closes it instead of reopening it.
    const std::uint32_t previouslyOpen = openSelect_;
    if (openSelect_) {
        openSelect_ = 0;  // any click outside the list closes it
        requestRebuild();
    }
    const std::uint32_t hitSerial = serialOf(hit);
    // The nearest select or text input among the hit node's ancestors decides: a select clears
    // focus and opens its list, a text input takes focus, and a click on anything else clears
    // focus.
    for (const PageNode* current = node(hitSerial); current; current = current->parent) {
        if (isSelect(current)) {
            setFocus(0);
            if (previouslyOpen != current->serial) {
                openSelect_ = current->serial;
                requestRebuild();
            }
            return;
        }
        if (isTextInput(current)) {
            setFocus(current->serial);
            return;
        }
    }
    setFocus(0);
}

void PageDocument::pointerUp(int x, int y, int button) {
    // The position is stored before the button check; unlike pointerMove, pointerInside_ is not
    // set here.
    pointerX_ = x;
    pointerY_ = y;
    if (button != SDL_BUTTON_LEFT) {
        return;
    }
    pointerPressed_ = false;
    update();
    if (!live_) {
        return;
    }
    litehtml::position::vector boxes;
    if (live_->on_lbutton_up(x, y, x, y, boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }
}

void PageDocument::pointerLeave() {
    // Inside and pressed state are cleared so hoverElement answers nothing, then litehtml drops
    // its hover state.
    pointerInside_ = false;
    pointerPressed_ = false;
    update();
    if (!live_) {
        return;
    }
    litehtml::position::vector boxes;
    if (live_->on_mouse_leave(boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }
}

// Answers whether the document used the event: pointer events always, keys and text only when a
// focused text input takes them, window events only on leave.
bool PageDocument::handleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_MOUSEMOTION:
        pointerMove(event.motion.x, event.motion.y);
        return true;
    case SDL_MOUSEBUTTONDOWN:
        pointerDown(event.button.x, event.button.y, event.button.button);
        return true;
    case SDL_MOUSEBUTTONUP:
        pointerUp(event.button.x, event.button.y, event.button.button);
        return true;
    case SDL_KEYDOWN:
        return keyDown(event.key.keysym.sym);
    case SDL_TEXTINPUT:
        return textInput(event.text.text);
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            pointerLeave();
            return true;
        }
        return false;
    default:
        return false;
    }
}

// Editing keys apply only to a focused text input and move over whole UTF-8 characters; any other
// key answers false. Example: bytes 61 C3 A9 with caret 3 and Backspace erase bytes 1 and 2,
// leaving caret 1.
bool PageDocument::keyDown(SDL_Keycode key) {
    PageNode* input = node(focused_);
    if (!isTextInput(input)) {
        return false;
    }
    const std::string* current = input->attribute("value");
    std::string value = current ? *current : std::string();
    // Clamped so a stored caret beyond the value cannot index past its end.
    std::size_t caret = std::min(edits_[focused_].caret, value.size());
    switch (key) {
    case SDLK_BACKSPACE:
        if (caret > 0) {
            const std::size_t start = previousCharacter(value, caret);
            value.erase(start, caret - start);
            caret = start;
        }
        break;
    case SDLK_DELETE:
        if (caret < value.size()) {
            value.erase(caret, nextCharacter(value, caret) - caret);
        }
        break;
    case SDLK_HOME:
        caret = 0;
        break;
    case SDLK_END:
        caret = value.size();
        break;
    case SDLK_LEFT:
        caret = previousCharacter(value, caret);
        break;
    case SDLK_RIGHT:
        caret = nextCharacter(value, caret);
        break;
    default:
        return false;
    }
    setInputValue(*input, std::move(value), caret);
    return true;
}

bool PageDocument::textInput(std::string_view utf8) {
    PageNode* input = node(focused_);
    // Typed text is refused unless a text input has focus and the text is valid UTF-8.
    if (!isTextInput(input) || !util::isValidUtf8(utf8)) {
        return false;
    }
    std::string typed;
    // Bytes below 0x20 and the byte 0x7F are dropped one at a time; bytes of 0x80 and above pass,
    // so multi-byte characters stay whole.
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            typed += c;
        }
    }
    const std::string* current = input->attribute("value");
    std::string value = current ? *current : std::string();
    const std::size_t limit = maxLength(*input);
    const std::size_t present = characterCount(value);
    // Whole characters only, and only as many as maxlength still allows.
    std::string accepted;
    // room is how many more characters maxlength allows. Example: maxlength 5, a value of 3
    // characters and typed xyz give room 2, so xy is accepted.
    std::size_t room = limit > present ? limit - present : 0;
    for (std::size_t position = 0; position < typed.size() && room > 0; --room) {
        const std::size_t end = nextCharacter(typed, position);
        accepted += typed.substr(position, end - position);
        position = end;
    }
    // Nothing accepted still answers true: the input counts the event as handled.
    if (accepted.empty()) {
        return true;
    }
    // The accepted bytes go in at the clamped caret, which then moves past them by their byte
    // length.
    const std::size_t caret = std::min(edits_[focused_].caret, value.size());
    value.insert(caret, accepted);
    setInputValue(*input, std::move(value), caret + accepted.size());
    return true;
}

}  // namespace quenra::ui::document
