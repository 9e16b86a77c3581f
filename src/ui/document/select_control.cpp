/*
 * Models the select element over PageNode (its options, value, label and choosing) and draws its
 * open drop-down as extra HTML. The list container and rows carry data attributes that listHit
 * later reads back from the litehtml element hit. One open select is tracked as a serial in open_,
 * where 0 means none, and listMarkup emits markup only for that select. Row indices follow the
 * order of options(), so the index listHit returns can go straight to choose.
 */
#include "ui/document/select_control.h"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

namespace quenra::ui::document {
namespace {

// Marks the list container; listHit stops climbing when it reaches an element with this attribute.
constexpr const char* kListAttribute = "data-qn-list";
// One option row's height and the list's padding; styles() uses the same figures.
constexpr int kOptionHeight = 28;
constexpr int kListPadding = 4;
// Each row holds its index in options() order as decimal text.
constexpr const char* kOptionAttribute = "data-qn-option";

}  // namespace

bool SelectControl::isSelect(const PageNode* candidate) { return candidate && candidate->tag == "select"; }

// Preorder walk using an explicit stack. Children are pushed in reverse so they pop in document
// order. For example, an optgroup(o1, o2) followed by o3 gives [o1, o2, o3]. The walk does not
// descend into an option.
std::vector<const PageNode*> SelectControl::options(const PageNode& select) {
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

// A value attribute wins even when it is empty. Otherwise the option's untrimmed text is used.
std::string SelectControl::optionValue(const PageNode& option) {
    const std::string* value = option.attribute("value");
    return value ? *value : option.textContent();
}

// The last option carrying "selected" wins. With none, the first option is used, and a select
// without options gives "".
std::string SelectControl::value(const PageNode& select) {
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
    return optionValue(*chosen);
}

// Goes by value, so when options share a value, the first of them supplies the label even if a
// later one carries "selected".
std::string SelectControl::label(const PageNode& select) {
    const std::string chosen = value(select);
    for (const PageNode* option : options(select)) {
        if (optionValue(*option) == chosen) {
            return option->textContent();
        }
    }
    return {};
}

// Index of the first option with this value, or nullopt when none has it.
std::optional<std::size_t> SelectControl::indexOf(const PageNode& select, std::string_view wanted) {
    const auto choices = options(select);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        if (optionValue(*choices[i]) == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

// Marks only the option at index as selected and clears all the others. Returns true only when the
// resulting value differs: choosing between two options with the same value moves the attribute
// but returns false.
bool SelectControl::choose(PageNode& select, std::size_t index) {
    const auto choices = options(select);
    if (index >= choices.size()) {
        return false;
    }
    const std::string before = value(select);
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // The options are the select's own descendants, reached through a read-only walk.
        auto* option = const_cast<PageNode*>(choices[i]);
        if (i == index) {
            option->setAttribute("selected", "");
        } else {
            option->removeAttribute("selected");
        }
    }
    return value(select) != before;
}

// Reports whether a list was open before this call.
bool SelectControl::close() {
    const bool wasOpen = open_ != 0;
    open_ = 0;
    return wasOpen;
}

// Climbs from the element hit through its litehtml parents. It keeps an option index when the text
// parses and reports a hit only once it reaches the list container. A hit outside any list gives
// an empty answer, even if an option attribute was seen.
SelectControl::ListHit SelectControl::listHit(const litehtml::element::ptr& hit) {
    ListHit answer;
    for (litehtml::element::ptr current = hit; current; current = current->parent()) {
        if (const char* index = current->get_attr(kOptionAttribute)) {
            std::size_t parsed = 0;
            const std::string_view text(index);
            if (std::from_chars(text.data(), text.data() + text.size(), parsed).ec == std::errc()) {
                answer.option = parsed;
            }
        }
        if (current->get_attr(kListAttribute)) {
            answer.inList = true;
            return answer;
        }
    }
    return {};
}

// Returns "" unless this select is the open one. With 3 options the list is 3*28 + 8 + 2 = 94 px
// tall and sits 2 px below the select. For a select box at y=500 with height 30 on a 600 px page,
// the top would be 532, and 532 + 94 > 600, so it flips above to max(0, 500 - 2 - 94) = 404. The
// width is 2 px narrower than the select, but never below 40.
std::string SelectControl::listMarkup(const PageNode& select, const litehtml::position& selectBox,
                                      int pageHeight) const {
    if (open_ != select.serial) {
        return {};
    }
    const std::string chosen = value(select);
    // Rows, padding and border as the style sheet below gives them.
    const int listHeight = static_cast<int>(options(select).size()) * kOptionHeight + 2 * kListPadding + 2;
    int top = selectBox.y + selectBox.height + 2;
    if (top + listHeight > pageHeight) top = std::max(0, selectBox.y - 2 - listHeight);
    std::string out =
        fmt::format("<div class=\"qn-select-options\" {}=\"1\" style=\"left: {}px; top: {}px; width: {}px;\">",
                    kListAttribute, selectBox.x, top, std::max(selectBox.width - 2, 40));
    std::size_t index = 0;
    // Every row whose value equals the chosen value gets qn-chosen. Option text is escaped before
    // it goes into the markup.
    for (const PageNode* option : options(select)) {
        out += fmt::format("<div class=\"qn-select-option{}\" {}=\"{}\">{}</div>",
                           optionValue(*option) == chosen ? " qn-chosen" : "", kOptionAttribute, index,
                           escapeText(option->textContent()));
        ++index;
    }
    out += "</div>";
    return out;
}

// These row height and padding figures must stay equal to kOptionHeight and kListPadding, or
// listMarkup's placement will be wrong. The very large z-index keeps the list above the page
// content.
std::string_view SelectControl::styles() {
    return R"(
.qn-select-options { position: absolute; z-index: 2147480000; padding: 4px 0; border: 1px solid #8a6630;
  border-radius: 6px; background-color: #120d09; font-family: Inter; font-size: 13px; color: #efe4cf; }
.qn-select-option { display: block; height: 28px; padding: 0 12px; line-height: 28px; white-space: nowrap;
  cursor: pointer; }
.qn-select-option:hover { background-color: #3a2a18; }
.qn-select-option.qn-chosen { color: #f0c96c; }
)";
}

}  // namespace quenra::ui::document
