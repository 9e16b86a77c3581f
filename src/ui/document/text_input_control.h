#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <SDL.h>
#include <litehtml/litehtml.h>

#include "render/page_container.h"
#include "render/render_interface.h"
#include "ui/document/page_model.h"

// The single-line text field the document layer builds from an <input type="text"> page element:
// one input at a time has the focus and a caret (a byte offset into its value, always on a
// character boundary); editing keys move the caret or delete a character, typed text is inserted
// at the caret as whole characters, as many as the input's maxlength still allows. The value
// itself lives in the element's "value" attribute. UI thread only.
namespace quenra::ui::document {

class TextInputControl {
public:
    static bool isTextInput(const PageNode* candidate);
    // The input's maxlength in characters; unlimited without a valid one.
    static std::size_t maxLength(const PageNode& input);
    static std::string valueOf(const PageNode& input);

    // The input with the focus (0: none).
    std::uint32_t focused() const { return focused_; }
    // Moves the focus to `input` (0: nowhere), its caret after the last character.
    void focus(const PageNode* input);
    // Drops what is kept for a removed element.
    void forget(std::uint32_t serial);

    std::size_t caret(const PageNode& input) const;
    void setCaret(const PageNode& input, std::size_t caret);

    struct Edit {
        std::string value;
        std::size_t caret = 0;
    };
    // The focused input's value and caret after an editing key (Backspace, Delete, Home, End, Left,
    // Right); nothing for other keys.
    std::optional<Edit> afterKey(const PageNode& input, SDL_Keycode key) const;
    // The value and caret after typed text: control characters are dropped, characters beyond
    // maxlength too. Nothing when the text is not valid UTF-8.
    std::optional<Edit> afterText(const PageNode& input, std::string_view utf8) const;

    // Draws the caret of `input` in its laid-out element `live`.
    void drawCaret(render::RenderInterface& canvas, render::PageContainer& container, const PageNode& input,
                   const litehtml::element::ptr& live) const;
    // The look of a focused input, added after the page's own style sheets.
    static std::string_view styles();

private:
    std::uint32_t focused_ = 0;
    std::unordered_map<std::uint32_t, std::size_t> carets_;
};

}  // namespace quenra::ui::document
