// The document's input: the one hit test of a pointer press and its dispatch to one receiver,
// the keyboard for the focused text input, and the document's side of the controls' changes.
#include <utility>

#include "ui/document/hit_test.h"
#include "ui/document/page_document.h"

namespace quenra::ui::document {

// ---------------------------------------------------------------- controls

void PageDocument::chooseOption(PageNode& select, std::size_t index) {
    // choose returns false for an index out of range or when the value stays the same; in both
    // cases nothing on screen needs updating.
    if (!SelectControl::choose(select, index)) {
        return;
    }
    const auto live = liveElement(select.serial);
    // A closed select with a live element only needs its shown label swapped. An open list or a
    // missing live element needs a full rebuild.
    if (live && selects_.openSelect() != select.serial) {
        replaceLiveText(live, SelectControl::label(select));
    } else {
        requestRebuild();
    }
}

// Only one select can be open at a time, and serial 0 means none. Asking for the current state
// returns early, which avoids a needless rebuild.
void PageDocument::setOpenSelect(std::uint32_t serial) {
    if (selects_.openSelect() == serial) {
        return;
    }
    if (serial) {
        selects_.open(serial);
    } else {
        selects_.close();
    }
    requestRebuild();  // the list is part of the live document
}

void PageDocument::closeOptionList() { setOpenSelect(0); }

void PageDocument::clearFocus() { setFocus(0); }

// Returns early when focus is unchanged. Otherwise the element losing focus and the one gaining it
// each have :focus switched and their styles re-resolved. A serial of 0, or one without a live
// element, is skipped.
void PageDocument::setFocus(std::uint32_t serial) {
    const std::uint32_t previous = inputs_.focused();
    if (previous == serial) {
        return;
    }
    for (const std::uint32_t changing : {previous, serial}) {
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
    inputs_.focus(node(serial));
}

// Compares against the old value before overwriting it, because only a changed value needs its
// live text replaced. The caret is stored either way.
void PageDocument::setInputValue(PageNode& input, std::string value, std::size_t caret) {
    const std::string* current = input.attribute("value");
    const bool changed = !current || *current != value;
    input.setAttribute("value", value);
    inputs_.setCaret(input, caret);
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

// Needs the model node, its live element and a container_; if any is missing, no caret is drawn.
void PageDocument::drawCaret() {
    const PageNode* input = node(inputs_.focused());
    const auto live = liveElement(inputs_.focused());
    if (input && live && container_) {
        inputs_.drawCaret(canvas_, *container_, *input, live);
    }
}

// ---------------------------------------------------------------- hit testing

ElementRef PageDocument::elementAt(int x, int y) {
    // Refreshes the live document first so the hit test runs on the current layout. Returns an
    // empty reference when there is no live document or the hit has no serial.
    update();
    if (!live_) {
        return {};
    }
    const std::uint32_t serial = serialOf(elementAtPoint(live_->root(), x, y));
    return serial ? ElementRef(this, serial) : ElementRef();
}

// Uses the last pointer position, but only while the pointer is inside the document.
ElementRef PageDocument::hoverElement() { return pointerInside_ ? elementAt(pointerX_, pointerY_) : ElementRef(); }

// ---------------------------------------------------------------- pointer

void PageDocument::pointerMove(int x, int y) {
    // The position and inside flag are stored before update(), so hoverElement sees them even when
    // no live document exists.
    pointerX_ = x;
    pointerY_ = y;
    pointerInside_ = true;
    update();
    if (!live_) {
        return;
    }
    litehtml::position::vector boxes;
    // litehtml returns true when hover states changed, and fills boxes with the areas to redraw.
    if (live_->on_mouse_over(x, y, x, y, boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }
}

PointerPress PageDocument::pointerDown(int x, int y, int button) {
    // Moves the pointer first so hover state matches the press position. Buttons other than the
    // left one end here with an empty PointerPress.
    pointerMove(x, y);
    if (button != SDL_BUTTON_LEFT || !live_) {
        return {};
    }
    pointerPressed_ = true;
    litehtml::position::vector boxes;
    if (live_->on_lbutton_down(x, y, x, y, boxes)) {
        for (const auto& box : boxes) {
            markDirtyBox(box);
        }
        layoutPending_ = true;
    }
    // The press is hit-tested once, on the page as it is at the press. What its receiver changes
    // (a list closing, a row appearing) cannot hand the same press to a second receiver.
    const litehtml::element::ptr hit = elementAtPoint(live_->root(), x, y);
    if (PageNode* select = node(selects_.openSelect())) {
        const SelectControl::ListHit onList = SelectControl::listHit(hit);
        if (onList.inList) {
            // The list closes before the option is chosen. A press on the list's padding, outside
            // any row, is still taken by the list and leaves it open.
            if (onList.option) {
                setOpenSelect(0);
                chooseOption(*select, *onList.option);
            }
            return {PressReceiver::OptionList, {}};
        }
    }
    return pressOutsideList(hit);
}

PointerPress PageDocument::pressOutsideList(const litehtml::element::ptr& hit) {
    // Remembers which list was open before closing it, so that a press on that same select acts as
    // a toggle.
    const std::uint32_t previouslyOpen = selects_.openSelect();
    setOpenSelect(0);
    const std::uint32_t hitSerial = serialOf(hit);
    // Climbs from the hit's model node through its parents; the nearest select or text input takes
    // the press. A press on a select clears text focus.
    for (const PageNode* current = node(hitSerial); current; current = current->parent) {
        if (SelectControl::isSelect(current)) {
            setFocus(0);
            // A press on the select whose list was open only closes it.
            if (previouslyOpen != current->serial) {
                setOpenSelect(current->serial);
            }
            return {PressReceiver::Select, ElementRef(this, current->serial)};
        }
        if (TextInputControl::isTextInput(current)) {
            setFocus(current->serial);
            return {PressReceiver::TextInput, ElementRef(this, current->serial)};
        }
    }
    // Nothing matched, so focus is cleared and the press goes to the plain element hit, or to
    // none.
    setFocus(0);
    return {PressReceiver::Element, hitSerial ? ElementRef(this, hitSerial) : ElementRef()};
}

// Updates the position but not the inside flag. Only the left button clears the pressed state and
// reaches litehtml.
void PageDocument::pointerUp(int x, int y, int button) {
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

// Clearing the inside flag makes hoverElement return empty until the pointer moves again.
void PageDocument::pointerLeave() {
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

// Mouse events are always reported as handled. Keys and text count only when the focused input
// used them, and the only window event handled is leaving.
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

// ---------------------------------------------------------------- keyboard

bool PageDocument::keyDown(SDL_Keycode key) {
    // Only a focused text input takes keys. afterKey gives nothing for keys it ignores, and false
    // lets the caller use the key elsewhere.
    PageNode* input = node(inputs_.focused());
    if (!TextInputControl::isTextInput(input)) {
        return false;
    }
    auto edit = inputs_.afterKey(*input, key);
    if (!edit) {
        return false;
    }
    setInputValue(*input, std::move(edit->value), edit->caret);
    return true;
}

bool PageDocument::textInput(std::string_view utf8) {
    PageNode* input = node(inputs_.focused());
    if (!TextInputControl::isTextInput(input)) {
        return false;
    }
    auto edit = inputs_.afterText(*input, utf8);
    if (!edit) {
        return false;
    }
    // Text that leaves the value unchanged is still consumed, but it causes no write and no
    // redraw.
    if (edit->value != TextInputControl::valueOf(*input)) {
        setInputValue(*input, std::move(edit->value), edit->caret);
    }
    return true;
}

}  // namespace quenra::ui::document
