/*
 * Implements the text field on top of the page model. An input's value is read afresh from its
 * "value" attribute on every call. carets_ maps element serials to byte offsets, and each offset
 * is clamped to the current value length whenever it is read or stored. afterKey and afterText are
 * const: they compute the next value and caret as an Edit and store neither. drawCaret places a
 * one-pixel bar by measuring, in the element's own font, the value's text before the caret.
 */
#include "ui/document/text_input_control.h"

#include <algorithm>
#include <charconv>

#include "util/text.h"

namespace quenra::ui::document {

// An absent or empty type, or "text" in any letter case ("TEXT"), makes a text input; any other
// type does not.
bool TextInputControl::isTextInput(const PageNode* candidate) {
    if (!candidate || candidate->tag != "input") {
        return false;
    }
    const std::string* type = candidate->attribute("type");
    return !type || util::equalsIgnoreAsciiCase(*type, "text") || type->empty();
}

// from_chars reads decimal digits, so a missing attribute, or one that starts with a sign or a
// letter, keeps the largest size_t, which afterText's room arithmetic treats as no limit; "0"
// leaves no room at all.
std::size_t TextInputControl::maxLength(const PageNode& input) {
    const std::string* text = input.attribute("maxlength");
    std::size_t limit = 0;
    if (text && std::from_chars(text->data(), text->data() + text->size(), limit).ec == std::errc()) {
        return limit;
    }
    return static_cast<std::size_t>(-1);
}

std::string TextInputControl::valueOf(const PageNode& input) {
    const std::string* value = input.attribute("value");
    return value ? *value : std::string();
}

// Focusing always puts the caret after the last byte, even when a caret was kept from before; a
// null input only clears the focus.
void TextInputControl::focus(const PageNode* input) {
    focused_ = input ? input->serial : 0;
    if (input) {
        carets_[input->serial] = valueOf(*input).size();
    }
}

// Clearing the focus as well keeps focused() from naming an element that no longer exists.
void TextInputControl::forget(std::uint32_t serial) {
    carets_.erase(serial);
    if (focused_ == serial) {
        focused_ = 0;
    }
}

// The kept caret may lie past the end when the value attribute has shrunk since; without a kept
// caret, the caret is at the end.
std::size_t TextInputControl::caret(const PageNode& input) const {
    const auto found = carets_.find(input.serial);
    const std::size_t size = valueOf(input).size();
    return found == carets_.end() ? size : std::min(found->second, size);
}

void TextInputControl::setCaret(const PageNode& input, std::size_t caret) {
    carets_[input.serial] = std::min(caret, valueOf(input).size());
}

std::optional<TextInputControl::Edit> TextInputControl::afterKey(const PageNode& input, SDL_Keycode key) const {
    // Works on a copy. For value "aé" (3 bytes) with caret 3, Backspace finds the boundary at 1,
    // erases 2 bytes and leaves "a" with caret 1.
    Edit edit{valueOf(input), caret(input)};
    switch (key) {
        case SDLK_BACKSPACE:
            if (edit.caret > 0) {
                const std::size_t start = util::previousUtf8Boundary(edit.value, edit.caret);
                edit.value.erase(start, edit.caret - start);
                edit.caret = start;
            }
            break;
        case SDLK_DELETE:
            if (edit.caret < edit.value.size()) {
                edit.value.erase(edit.caret, util::nextUtf8Boundary(edit.value, edit.caret) - edit.caret);
            }
            break;
        case SDLK_HOME:
            edit.caret = 0;
            break;
        case SDLK_END:
            edit.caret = edit.value.size();
            break;
        case SDLK_LEFT:
            edit.caret = util::previousUtf8Boundary(edit.value, edit.caret);
            break;
        case SDLK_RIGHT:
            edit.caret = util::nextUtf8Boundary(edit.value, edit.caret);
            break;
        // Keys that are not editing keys give nothing, which tells them apart from a handled key
        // that changed nothing, such as Backspace at offset 0.
        default:
            return std::nullopt;
    }
    return edit;
}

std::optional<TextInputControl::Edit> TextInputControl::afterText(const PageNode& input, std::string_view utf8) const {
    if (!util::isValidUtf8(utf8)) {
        return std::nullopt;
    }
    std::string typed;
    // Dropping bytes below 0x20 and 0x7F removes tab, newline and the other ASCII controls; every
    // byte of a multi-byte character is 0x80 or higher, so characters stay whole and the text
    // stays valid UTF-8.
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7F) {
            typed += c;
        }
    }
    Edit edit{valueOf(input), caret(input)};
    const std::size_t limit = maxLength(input);
    const std::size_t present = util::utf8Length(edit.value);
    // Room counts characters, not bytes: maxlength 4 and value "ab" leave 2, so typing "xyz"
    // inserts "xy"; a value already at or past the limit leaves 0.
    std::size_t room = limit > present ? limit - present : 0;
    std::string accepted;
    // Each step copies one whole character and spends one unit of room.
    for (std::size_t position = 0; position < typed.size() && room > 0; --room) {
        const std::size_t end = util::nextUtf8Boundary(typed, position);
        accepted += typed.substr(position, end - position);
        position = end;
    }
    edit.value.insert(edit.caret, accepted);
    // The caret moves past the inserted bytes, not past a count of characters.
    edit.caret += accepted.size();
    return edit;
}

void TextInputControl::drawCaret(render::RenderInterface& canvas, render::PageContainer& container,
                                 const PageNode& input, const litehtml::element::ptr& live) const {
    const std::string text = valueOf(input);
    const litehtml::position content = live->get_placement();
    const int offset = container.measureText(live->get_font(), text.substr(0, caret(input)));
    // The bar is at most the font size plus 4 pixels tall, with the font size taken as at least 8.
    // It is shorter when the content box is, and it is centred vertically in the box.
    const int fontSize = std::max(live->get_font_size(), 8);
    const int height = std::min(content.height > 0 ? content.height : fontSize + 4, fontSize + 4);
    const int top = content.y + (content.height - height) / 2;
    // The bar takes the element's inherited text colour, with a fixed fallback.
    const litehtml::web_color colour = live->get_color("color", true, litehtml::web_color(239, 228, 207));
    canvas.drawRect(static_cast<float>(content.x + offset), static_cast<float>(top), 1.0f, static_cast<float>(height),
                    SDL_Color{colour.red, colour.green, colour.blue, 255});
}

std::string_view TextInputControl::styles() { return "\ninput:focus { border-color: #d9a441; }\n"; }

}  // namespace quenra::ui::document
