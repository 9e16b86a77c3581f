#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <SDL.h>
#include <litehtml/litehtml.h>

#include "render/page_container.h"
#include "render/render_interface.h"
#include "ui/custom_file_interface.h"
#include "ui/document/element_ref.h"
#include "ui/document/page_model.h"
#include "ui/document/select_control.h"
#include "ui/document/text_input_control.h"

// The document layer: everything the page controller does to the page goes through here, never
// to litehtml directly. The page lives in a model (PageNode tree) that becomes a fresh litehtml
// document whenever classes, attributes or structure change; texts and inline styles change in
// place. Form controls litehtml cannot draw (select, text input) are built from page elements by
// their own control classes. Every pointer press goes through one hit test and reaches exactly
// one receiver, which pointerDown reports. The page is laid out only when something changed and
// drawn into a layer only when it changed. UI thread only.
namespace quenra::ui::document {

// The one receiver of a pointer press.
enum class PressReceiver {
    Nothing,     // not the left button, or no page yet
    OptionList,  // the open option list of a select: a choice, or nothing between the rows
    Select,      // a select: its list opened or closed
    TextInput,   // a text input: it took the focus
    Element,     // any other page element (or none): the caller's commands decide
};

struct PointerPress {
    PressReceiver receiver = PressReceiver::Nothing;
    // The element the press landed on: the select, the input or the page element; empty for the
    // option list and where nothing was hit.
    ElementRef element;
};

class PageDocument {
public:
    static constexpr int kPageWidth = 1146;
    static constexpr int kPageHeight = 729;

    PageDocument(render::RenderInterface& canvas, CustomFileInterface& files);
    ~PageDocument();

    PageDocument(const PageDocument&) = delete;
    PageDocument& operator=(const PageDocument&) = delete;

    // Loads the fonts, the master style sheet and the document (style sheets it links come
    // through the file interface too). False with lastError() on failure.
    bool load(std::string_view documentPath, std::string_view masterStyleSheetPath, std::string_view regularFontPath,
              std::string_view boldFontPath);
    // The same from HTML text; `baseFolder` ("resources/ui/") resolves what the page links.
    bool loadHtml(std::string_view html, std::string_view baseFolder, std::string_view masterStyleSheetPath,
                  std::string_view regularFontPath, std::string_view boldFontPath);
    const std::string& lastError() const { return lastError_; }
    bool loaded() const { return root_ != nullptr; }

    ElementRef elementById(std::string_view id);
    ElementRef createElement(std::string_view tag);
    // The element drawn on top at a page point (paint order), or an empty handle.
    ElementRef elementAt(int x, int y);
    // The element under the last pointer position.
    ElementRef hoverElement();
    ElementRef focusedElement();
    // The select whose option list is open, if any.
    ElementRef openSelect();
    // Closes an open option list; nothing else changes.
    void closeOptionList();
    // Gives every element that carries `keyAttribute` the text `textFor` answers for the
    // attribute's value and the value of `argumentAttribute` (empty when absent); nothing changes
    // where it answers none. The texts become plain text: no markup in them is interpreted.
    void replaceKeyedTexts(std::string_view keyAttribute, std::string_view argumentAttribute,
                           const std::function<std::optional<std::string>(std::string_view key, std::string_view argument)>& textFor);
    // Takes the focus from a text input: typed text and editing keys then reach no input, and
    // no caret is drawn.
    void clearFocus();

    // Input. Coordinates are page pixels; buttons are SDL numbers (1 = left). A left press is
    // hit-tested once and given to one receiver: an open option list takes a press inside it; a
    // press outside closes the list and goes on to what it landed on, a select or a text input
    // taking it themselves, any other element left to the caller.
    void pointerMove(int x, int y);
    PointerPress pointerDown(int x, int y, int button);
    void pointerUp(int x, int y, int button);
    void pointerLeave();
    // Editing keys for the focused text input; true when one was used.
    bool keyDown(SDL_Keycode key);
    // Typed text for the focused text input; true when it was taken.
    bool textInput(std::string_view utf8);

    // Feeds one window event to the page: pointer motion and buttons, editing keys, typed text,
    // the pointer leaving the window. True when the page used it. Mouse wheel input is ignored.
    bool handleEvent(const SDL_Event& event);

    // Told the cursor litehtml wants for the element under the pointer ("pointer", "auto", ...).
    void setCursorHandler(std::function<void(const std::string&)> handler);

    // Applies pending changes: a rebuild when the model changed, a layout when a style or text did.
    void update();
    // The canvas now draws at another pixel scale: texts are measured again at the size they are
    // drawn, and the whole page is drawn anew at the next render.
    void pixelScaleChanged() {
        rebuildPending_ = true;
        fullRedraw_ = true;
    }
    // True when something changed that the next render() will draw (a rebuild, a layout or a
    // region to redraw is pending).
    bool needsRender() const { return rebuildPending_ || layoutPending_ || fullRedraw_ || !dirty_.empty(); }
    // Clears the frame and shows the page, drawing it again only where it changed.
    void render();
    // Whether the page changed since it was last drawn, so the next frame would differ.
    bool needsDraw() const {
        return rebuildPending_ || layoutPending_ || fullRedraw_ || !dirty_.empty() || !canvas_.hasLayer();
    }

    struct Statistics {
        unsigned rebuilds = 0;
        unsigned layouts = 0;
        unsigned fullDraws = 0;
        unsigned partialDraws = 0;
        ElementBox lastPartialDraw;  // the rectangle the last partial draw covered
    };
    const Statistics& statistics() const { return statistics_; }

private:
    friend class ElementRef;

    PageNode* node(std::uint32_t serial) const;
    std::uint32_t adopt(PageNode& node);
    void forget(PageNode& node);
    litehtml::element::ptr liveElement(std::uint32_t serial) const;

    // Model changes.
    void requestRebuild();
    void markDirty(const litehtml::element::ptr& element);
    void markDirtyBox(const litehtml::position& box);
    void setTextOf(PageNode& target, std::string_view text);
    void replaceLiveText(const litehtml::element::ptr& element, const std::string& text);
    void applyInlineStyle(PageNode& target);

    // Document building.
    std::string serialize() const;
    void serializeNode(const PageNode& current, std::string& out) const;
    void rebuild();
    void indexLiveElements(const litehtml::element::ptr& element);
    void injectInputTexts();
    void layout();
    void recordBoxes();
    void collectChangedBoxes();

    // Controls: the document's side of their changes.
    void chooseOption(PageNode& select, std::size_t index);
    void setOpenSelect(std::uint32_t serial);
    void setFocus(std::uint32_t serial);
    void setInputValue(PageNode& input, std::string value, std::size_t caret);
    void drawCaret();
    PointerPress pressOutsideList(const litehtml::element::ptr& hit);
    std::uint32_t serialOf(const litehtml::element::ptr& element) const;

    // Drawing.
    void drawPage(const litehtml::position& area);

    render::RenderInterface& canvas_;
    CustomFileInterface& files_;
    std::string lastError_;
    std::string baseFolder_;
    litehtml::context context_;
    std::unique_ptr<render::PageContainer> container_;
    std::unique_ptr<PageNode> root_;
    std::vector<std::unique_ptr<PageNode>> detached_;
    std::unordered_map<std::uint32_t, PageNode*> nodes_;
    std::uint32_t nextSerial_ = 1;

    litehtml::document::ptr live_;
    std::unordered_map<std::uint32_t, litehtml::element::ptr> liveElements_;
    std::unordered_map<const litehtml::element*, std::uint32_t> liveSerials_;
    std::unordered_map<const litehtml::element*, litehtml::position> lastBoxes_;

    bool rebuildPending_ = true;
    bool layoutPending_ = false;
    bool fullRedraw_ = true;
    std::vector<litehtml::position> dirty_;

    int pointerX_ = -1;
    int pointerY_ = -1;
    bool pointerInside_ = false;
    bool pointerPressed_ = false;
    SelectControl selects_;
    TextInputControl inputs_;
    std::function<void(const std::string&)> cursorHandler_;
    Statistics statistics_;
};

}  // namespace quenra::ui::document
