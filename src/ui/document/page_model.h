#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The page as the document layer keeps it: a plain tree of elements and texts parsed from HTML,
// which is turned into a fresh litehtml document whenever its classes, attributes or structure
// change. Element names are lower case; attribute order is kept.
namespace quenra::ui::document {

struct PageNode {
    bool isText = false;
    std::string tag;   // elements only
    std::string text;  // texts only, decoded (no entities)
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<PageNode>> children;
    PageNode* parent = nullptr;
    std::uint32_t serial = 0;  // stable identity, given by the owner

    const std::string* attribute(std::string_view name) const;
    void setAttribute(std::string_view name, std::string_view value);
    bool removeAttribute(std::string_view name);

    // The concatenated text of all descendants.
    std::string textContent() const;
    // True when every child is a text (or there are no children).
    bool hasOnlyText() const;
};

// Parses a whole document; the answer is the <html> element. Never fails: HTML parsing recovers
// from any input.
std::unique_ptr<PageNode> parseHtmlDocument(std::string_view html);

// Parses markup meant to become the children of an element.
std::vector<std::unique_ptr<PageNode>> parseHtmlFragment(std::string_view markup);

// Escaping for serialisation. A NUL becomes a reference to U+FFFD, the character the parser
// makes of it, since the serialised page is handed on as a C string that a NUL would cut short.
std::string escapeText(std::string_view text);
std::string escapeAttribute(std::string_view value);
bool isVoidElement(std::string_view tag);

// Class list helpers over a "class" attribute value (separated by white space).
bool hasClassName(std::string_view classes, std::string_view name);
std::string withClassName(std::string_view classes, std::string_view name, bool present);

// Inline style helpers over a "style" attribute: "name: value; name: value".
std::optional<std::string> styleProperty(std::string_view style, std::string_view name);
std::string withStyleProperty(std::string_view style, std::string_view name, std::optional<std::string_view> value);

}  // namespace quenra::ui::document
