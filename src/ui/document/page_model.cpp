/*
 * Turns Gumbo's parse output into the PageNode tree, and supplies the escapes for writing that
 * tree back out plus pure string helpers for "class" and "style" attribute values. Both parse
 * entry points run Gumbo, copy its nodes depth-first through convertChildren into owned
 * std::string fields, and free the Gumbo output before returning, so no PageNode refers to parser
 * memory. Names of elements and attributes are lower-cased on the way in. Serials are left at 0
 * here for the owner to assign.
 */
#include "ui/document/page_model.h"

#include <gumbo.h>

#include "util/text.h"

namespace quenra::ui::document {
namespace {

// Known tags take Gumbo's normalised name; unknown ones fall back to the source text, which
// gumbo_tag_from_original_text trims in place to just the name before it is lower-cased.
std::string tagName(const GumboElement& element) {
    if (element.tag != GUMBO_TAG_UNKNOWN) {
        return gumbo_normalized_tagname(element.tag);
    }
    GumboStringPiece original = element.original_tag;
    gumbo_tag_from_original_text(&original);
    // The name as written: a NUL in it becomes U+FFFD, as the tokenizer reads it, so that no
    // serialised page holds one.
    std::string name;
    for (const char c : util::asciiLower(std::string_view(original.data, original.length))) {
        if (c == '\0') {
            name += "\xEF\xBF\xBD";
        } else {
            name += c;
        }
    }
    return name;
}

// Recurses once per nesting level. Template nodes are copied like ordinary elements, and comments
// are dropped. Each child's parent pointer is set before the unique_ptr moves into the vector; the
// node's address does not change, so the pointer stays valid.
void convertChildren(const GumboVector& source, PageNode& target) {
    for (unsigned int i = 0; i < source.length; ++i) {
        const auto* node = static_cast<const GumboNode*>(source.data[i]);
        switch (node->type) {
        case GUMBO_NODE_ELEMENT:
        case GUMBO_NODE_TEMPLATE: {
            auto child = std::make_unique<PageNode>();
            child->tag = tagName(node->v.element);
            for (unsigned int a = 0; a < node->v.element.attributes.length; ++a) {
                const auto* attribute = static_cast<const GumboAttribute*>(node->v.element.attributes.data[a]);
                // Attribute names are lower-cased and values kept as Gumbo decoded them, in source
                // order.
                child->attributes.emplace_back(util::asciiLower(attribute->name), attribute->value);
            }
            child->parent = &target;
            convertChildren(node->v.element.children, *child);
            target.children.push_back(std::move(child));
            break;
        }
        case GUMBO_NODE_TEXT:
        case GUMBO_NODE_WHITESPACE:
        case GUMBO_NODE_CDATA: {
            auto child = std::make_unique<PageNode>();
            child->isText = true;
            child->text = node->v.text.text;
            child->parent = &target;
            target.children.push_back(std::move(child));
            break;
        }
        default:
            break;  // comments and the document node carry nothing to show
        }
    }
}

// Trims the HTML white space set (space, tab, CR, LF, FF) from both ends. Empty or all-blank input
// gives "". For example, "  color " gives "color".
std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n\f");
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(" \t\r\n\f");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// Linear search that returns the first match. The pointer aims into the attributes vector, so any
// later setAttribute or removeAttribute on this node can invalidate it.
const std::string* PageNode::attribute(std::string_view name) const {
    for (const auto& [key, value] : attributes) {
        if (key == name) {
            return &value;
        }
    }
    return nullptr;
}

// An existing name keeps its position and only its value changes. A new name is appended, which
// preserves attribute order.
void PageNode::setAttribute(std::string_view name, std::string_view value) {
    for (auto& [key, current] : attributes) {
        if (key == name) {
            current = value;
            return;
        }
    }
    attributes.emplace_back(std::string(name), std::string(value));
}

// Removes only the first entry with this name and reports whether one was found.
bool PageNode::removeAttribute(std::string_view name) {
    for (auto it = attributes.begin(); it != attributes.end(); ++it) {
        if (it->first == name) {
            attributes.erase(it);
            return true;
        }
    }
    return false;
}

// Recursive. An element without children gives "", and comments never appear because the parse
// dropped them.
std::string PageNode::textContent() const {
    if (isText) {
        return text;
    }
    std::string result;
    for (const auto& child : children) {
        result += child->textContent();
    }
    return result;
}

bool PageNode::hasOnlyText() const {
    for (const auto& child : children) {
        if (!child->isText) {
            return false;
        }
    }
    return true;
}

// The result is always an "html" element, even when Gumbo returns nothing; in that case it is a
// bare element without attributes or children. Gumbo's root attributes are copied onto it before
// its children are converted.
std::unique_ptr<PageNode> parseHtmlDocument(std::string_view html) {
    GumboOutput* output = gumbo_parse_with_options(&kGumboDefaultOptions, html.data(), html.size());
    auto root = std::make_unique<PageNode>();
    root->tag = "html";
    if (output && output->root && output->root->type == GUMBO_NODE_ELEMENT) {
        for (unsigned int a = 0; a < output->root->v.element.attributes.length; ++a) {
            const auto* attribute = static_cast<const GumboAttribute*>(output->root->v.element.attributes.data[a]);
            root->attributes.emplace_back(util::asciiLower(attribute->name), attribute->value);
        }
        convertChildren(output->root->v.element.children, *root);
    }
    if (output) {
        gumbo_destroy_output(&kGumboDefaultOptions, output);
    }
    return root;
}

// Parses as if the markup sat inside an HTML div, so text and inline content at the top level
// become direct results.
std::vector<std::unique_ptr<PageNode>> parseHtmlFragment(std::string_view markup) {
    GumboOptions options = kGumboDefaultOptions;
    options.fragment_context = GUMBO_TAG_DIV;
    options.fragment_namespace = GUMBO_NAMESPACE_HTML;
    GumboOutput* output = gumbo_parse_with_options(&options, markup.data(), markup.size());
    PageNode holder;
    if (output && output->root && output->root->type == GUMBO_NODE_ELEMENT) {
        convertChildren(output->root->v.element.children, holder);
    }
    if (output) {
        gumbo_destroy_output(&options, output);
    }
    // The holder is a local that dies on return, so the returned top-level nodes must not keep
    // pointing at it.
    for (auto& child : holder.children) {
        child->parent = nullptr;
    }
    return std::move(holder.children);
}

// Only &, < and > are replaced; quotes pass through. For example, "a<b & c" becomes "a&lt;b &amp;
// c". The reserve is only a lower bound, because replacements grow the string.
std::string escapeText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '\0': result += "&#xFFFD;"; break;
        default: result += c; break;
        }
    }
    return result;
}

// Like escapeText, but also escapes the double quote, since the value is meant to sit inside
// double quotes. Single quotes are left as they are.
std::string escapeAttribute(std::string_view value) {
    std::string result;
    result.reserve(value.size());
    for (const char c : value) {
        switch (c) {
        case '&': result += "&amp;"; break;
        case '<': result += "&lt;"; break;
        case '>': result += "&gt;"; break;
        case '"': result += "&quot;"; break;
        case '\0': result += "&#xFFFD;"; break;
        default: result += c; break;
        }
    }
    return result;
}

// Exact, case-sensitive match against the fixed list of void element names, so the tag must
// already be lower case, as the model keeps it.
bool isVoidElement(std::string_view tag) {
    static constexpr std::string_view kVoid[] = {"area", "base", "br",   "col",   "embed",  "hr",    "img",
                                                 "input", "link", "meta", "param", "source", "track", "wbr"};
    for (const auto name : kVoid) {
        if (tag == name) {
            return true;
        }
    }
    return false;
}

// Splits on white space and compares whole tokens case-sensitively. For example, "a  bb" with name
// "b" is false. An empty name is always false.
bool hasClassName(std::string_view classes, std::string_view name) {
    if (name.empty()) {
        return false;
    }
    std::size_t position = 0;
    while (position < classes.size()) {
        const auto start = classes.find_first_not_of(" \t\r\n\f", position);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = classes.find_first_of(" \t\r\n\f", start);
        if (end == std::string_view::npos) {
            end = classes.size();
        }
        if (classes.substr(start, end - start) == name) {
            return true;
        }
        position = end;
    }
    return false;
}

// Drops every token equal to name, then appends it once at the end if present is true. The tokens
// are rejoined with single spaces. For example, ("x y x", "x", true) gives "y x" and ("x  y", "z",
// false) gives "x y". An empty name is never added.
std::string withClassName(std::string_view classes, std::string_view name, bool present) {
    std::vector<std::string_view> names;
    std::size_t position = 0;
    while (position < classes.size()) {
        const auto start = classes.find_first_not_of(" \t\r\n\f", position);
        if (start == std::string_view::npos) {
            break;
        }
        auto end = classes.find_first_of(" \t\r\n\f", start);
        if (end == std::string_view::npos) {
            end = classes.size();
        }
        const auto item = classes.substr(start, end - start);
        if (item != name) {
            names.push_back(item);
        }
        position = end;
    }
    if (present && !name.empty()) {
        names.push_back(name);
    }
    std::string result;
    for (const auto item : names) {
        if (!result.empty()) {
            result += ' ';
        }
        result += item;
    }
    return result;
}

// Splits at every ';' and compares trimmed names without regard to ASCII case. A later match
// overwrites an earlier one, so the last declaration wins: "color: red; COLOR: blue" gives "blue"
// for "color". The <= bound also checks the segment after the final ';'. Ending position at
// size()+1 then stops the loop.
std::optional<std::string> styleProperty(std::string_view style, std::string_view name) {
    std::size_t position = 0;
    std::optional<std::string> found;
    while (position <= style.size()) {
        auto end = style.find(';', position);
        if (end == std::string_view::npos) {
            end = style.size();
        }
        const auto declaration = style.substr(position, end - position);
        const auto colon = declaration.find(':');
        if (colon != std::string_view::npos &&
            util::equalsIgnoreAsciiCase(trimmed(declaration.substr(0, colon)), name)) {
            found = trimmed(declaration.substr(colon + 1));
        }
        position = end + 1;
    }
    return found;
}

// Rebuilds the whole string, dropping declarations without a colon or a name and normalising each
// to "key: value; ". The first matching declaration takes the new value and later matches are
// dropped; a nullopt value drops them all. If nothing matched, the value is appended. For example,
// ("color:red;margin:0", "color", "blue") gives "color: blue; margin: 0;".
std::string withStyleProperty(std::string_view style, std::string_view name, std::optional<std::string_view> value) {
    std::string result;
    bool replaced = false;
    std::size_t position = 0;
    while (position <= style.size()) {
        auto end = style.find(';', position);
        if (end == std::string_view::npos) {
            end = style.size();
        }
        const auto declaration = style.substr(position, end - position);
        position = end + 1;
        const auto colon = declaration.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        const std::string key = trimmed(declaration.substr(0, colon));
        if (key.empty()) {
            continue;
        }
        std::string declared = trimmed(declaration.substr(colon + 1));
        if (util::equalsIgnoreAsciiCase(key, name)) {
            if (replaced || !value) {
                continue;
            }
            declared = std::string(*value);
            replaced = true;
        }
        result += key + ": " + declared + "; ";
    }
    if (!replaced && value) {
        result += std::string(name) + ": " + std::string(*value) + "; ";
    }
    // Cuts the trailing space so the result ends in ';'.
    if (!result.empty()) {
        result.resize(result.size() - 1);
    }
    return result;
}

}  // namespace quenra::ui::document
