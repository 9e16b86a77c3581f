#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <litehtml/litehtml.h>

#include "ui/document/page_model.h"

// The drop-down the document layer builds from a <select> page element, which litehtml cannot
// draw: the select shows the label of its chosen option, and a click opens the list of its
// options right below it, above everything else. At most one list is open. The chosen option is
// the last one marked "selected", or the first when none is. UI thread only.
namespace quenra::ui::document {

class SelectControl {
public:
    static bool isSelect(const PageNode* candidate);
    // The options in document order, those inside an optgroup included.
    static std::vector<const PageNode*> options(const PageNode& select);
    // An option's value: its "value" attribute, or its text when it has none.
    static std::string optionValue(const PageNode& option);
    static std::string value(const PageNode& select);
    static std::string label(const PageNode& select);
    // The option carrying `value`, if any.
    static std::optional<std::size_t> indexOf(const PageNode& select, std::string_view value);
    // Makes option `index` the chosen one; true when the select's value changed.
    static bool choose(PageNode& select, std::size_t index);

    // The select whose list is open (0: none).
    std::uint32_t openSelect() const { return open_; }
    void open(std::uint32_t select) { open_ = select; }
    // Closes the list; true when one was open.
    bool close();

    // Where a hit element lies relative to the open list: inside it or not, and on which option.
    struct ListHit {
        bool inList = false;
        std::optional<std::size_t> option;
    };
    static ListHit listHit(const litehtml::element::ptr& hit);

    // The markup of the open list, placed below `selectBox` (the select's border box, page
    // pixels), or above it when it would reach past `pageHeight`; empty when no list is open. It
    // goes at the end of the body.
    std::string listMarkup(const PageNode& select, const litehtml::position& selectBox, int pageHeight) const;
    // The look of the list, added after the page's own style sheets.
    static std::string_view styles();

private:
    std::uint32_t open_ = 0;
};

}  // namespace quenra::ui::document
