#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Handles on the elements of a PageDocument. UI thread only.
namespace quenra::ui::document {

class PageDocument;

// Page pixels, border box.
struct ElementBox {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// A handle on one page element. It stays valid across rebuilds; once the element is removed
// (its parent's markup replaced) every operation does nothing and every query answers empty.
class ElementRef {
public:
    ElementRef() = default;

    bool valid() const;
    explicit operator bool() const { return valid(); }
    bool operator==(const ElementRef& other) const = default;

    std::string id() const;
    std::string tag() const;
    ElementRef parent() const;

    std::string text() const;
    void setText(std::string_view text);
    // Replaces the children with parsed markup (entities decoded, elements created).
    void setInnerMarkup(std::string_view markup);

    bool hasClass(std::string_view name) const;
    void setClass(std::string_view name, bool present);
    void addClass(std::string_view name) { setClass(name, true); }
    void removeClass(std::string_view name) { setClass(name, false); }

    std::optional<std::string> attribute(std::string_view name) const;
    bool hasAttribute(std::string_view name) const { return attribute(name).has_value(); }
    void setAttribute(std::string_view name, std::string_view value);
    void removeAttribute(std::string_view name);

    // Inline style properties ("width", "visibility", ...).
    std::optional<std::string> property(std::string_view name) const;
    void setProperty(std::string_view name, std::string_view value);
    void removeProperty(std::string_view name);

    // Form values: a select's chosen option value, a text input's text.
    std::string value() const;
    void setValue(std::string_view value);

    // Moves a created (detached) element to the end of this element's children.
    bool appendChild(const ElementRef& child);

    // The border box and the content box after the latest layout; zero when not laid out.
    ElementBox box() const;
    ElementBox contentBox() const;
    // The smallest box holding everything drawn inside the element (its texts' runs included),
    // whatever its own size: a text that does not fit reaches outside contentBox. Empty when the
    // element holds nothing drawn.
    ElementBox contentExtent() const;

private:
    friend class PageDocument;
    ElementRef(PageDocument* document, std::uint32_t serial) : document_(document), serial_(serial) {}

    PageDocument* document_ = nullptr;
    std::uint32_t serial_ = 0;
};

}  // namespace quenra::ui::document
