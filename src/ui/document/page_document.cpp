/*
 * Keeps the page as a PageNode model whose nodes carry serial numbers, and turns it into a
 * litehtml document by serializing it to HTML with each element's serial in a data-qn attribute,
 * then mapping the parsed elements back to serials. A change to the model either requests a full
 * rebuild or edits the live element in place and marks a layout pending; update() applies
 * whichever is pending, and a rebuild takes precedence. After each layout, every element's border
 * box is compared with its box from before to collect dirty rectangles. render() then draws the
 * whole page into the canvas layer, or only one rectangle around the dirty boxes, and shows that
 * layer. loadHtml must succeed before anything is built or drawn.
 */
#include "ui/document/page_document.h"

#include <algorithm>
#include <charconv>

#include <litehtml/el_space.h>
#include <litehtml/el_text.h>

#include "diag/log.h"
#include "ui/document/hit_test.h"

namespace quenra::ui::document {
namespace {

// Returns the path up to and including its last slash, so "resources/ui/page.html" gives
// "resources/ui/"; a path with no slash gives an empty folder.
std::string folderOf(std::string_view path) {
    const auto slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// Everything after a plaintext start tag is read as its text up to the end of the page, so markup
// holding one would swallow the rest of it; pre shows the same and ends where the element does.
std::string_view serializedTag(const std::string& tag) { return tag == "plaintext" ? "pre" : std::string_view(tag); }

// Exact equality of all four fields; any difference counts as a moved or resized element.
bool sameBox(const litehtml::position& a, const litehtml::position& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

}  // namespace

PageDocument::PageDocument(render::RenderInterface& canvas, CustomFileInterface& files)
    : canvas_(canvas), files_(files) {}

PageDocument::~PageDocument() {
    // litehtml documents release their fonts through the container, so they go first.
    live_.reset();
    // These maps hold shared pointers to elements of the live document, so they are emptied before
    // the container goes too.
    liveElements_.clear();
    liveSerials_.clear();
    container_.reset();
}

bool PageDocument::load(std::string_view documentPath, std::string_view masterStyleSheetPath,
                        std::string_view regularFontPath, std::string_view boldFontPath) {
    lastError_.clear();
    std::string html;
    // The document is read through the same file interface as its fonts and style sheets; its own
    // folder becomes the base that its links resolve against.
    if (!files_.loadFile(documentPath, html)) {
        lastError_ = fmt::format("the page document '{}' could not be loaded", documentPath);
        return false;
    }
    return loadHtml(html, folderOf(documentPath), masterStyleSheetPath, regularFontPath, boldFontPath);
}

bool PageDocument::loadHtml(std::string_view html, std::string_view baseFolder, std::string_view masterStyleSheetPath,
                            std::string_view regularFontPath, std::string_view boldFontPath) {
    lastError_.clear();
    // A second load is refused. Failures further down return before container_ is set, so a failed
    // load can be tried again.
    if (container_) {
        lastError_ = "the page is already loaded";
        return false;
    }
    render::FontFaceBytes faces;
    // Both faces are required; an empty file counts as a failure even when loadFile reports
    // success.
    if (!files_.loadFile(regularFontPath, faces.regular) || !files_.loadFile(boldFontPath, faces.bold) ||
        faces.regular.empty() || faces.bold.empty()) {
        lastError_ = "the embedded Inter fonts could not be loaded";
        return false;
    }
    std::string master;
    if (!files_.loadFile(masterStyleSheetPath, master)) {
        lastError_ = fmt::format("the master style sheet '{}' could not be loaded", masterStyleSheetPath);
        return false;
    }
    context_.load_master_stylesheet(master.c_str());
    baseFolder_ = std::string(baseFolder);
    // The loader lambda routes through files_, so style sheets the page links are read the same
    // way as the page itself.
    container_ = std::make_unique<render::PageContainer>(
        canvas_, std::move(faces), baseFolder_,
        [this](const std::string& path, std::string& text) { return files_.loadFile(path, text); }, kPageWidth,
        kPageHeight);
    // The handler is looked up on each call, so one set after loading still receives cursor
    // changes; with none set, they are dropped.
    container_->setCursorSink([this](const std::string& cursor) {
        if (cursorHandler_) {
            cursorHandler_(cursor);
        }
    });
    // Serials start at 1 (nextSerial_), so 0 means "no element" wherever a serial is returned or
    // tested.
    root_ = parseHtmlDocument(html);
    adopt(*root_);
    rebuildPending_ = true;
    update();
    return true;
}

void PageDocument::setCursorHandler(std::function<void(const std::string&)> handler) {
    cursorHandler_ = std::move(handler);
}

// ---------------------------------------------------------------- model bookkeeping

std::uint32_t PageDocument::adopt(PageNode& target) {
    // Serials are handed out in pre-order and never reused: the root gets 1, its first child 2,
    // that child's first child 3, and so on. Parent pointers of the whole subtree are set on the
    // way down.
    target.serial = nextSerial_++;
    nodes_[target.serial] = &target;
    for (auto& child : target.children) {
        child->parent = &target;
        adopt(*child);
    }
    return target.serial;
}

// Unregisters the subtree from the serial map and the input control, and closes the option list if
// its select is among the nodes; the nodes themselves stay owned by whoever holds them.
void PageDocument::forget(PageNode& target) {
    nodes_.erase(target.serial);
    inputs_.forget(target.serial);
    if (selects_.openSelect() == target.serial) {
        selects_.close();
    }
    for (auto& child : target.children) {
        forget(*child);
    }
}

PageNode* PageDocument::node(std::uint32_t serial) const {
    const auto found = nodes_.find(serial);
    return found == nodes_.end() ? nullptr : found->second;
}

litehtml::element::ptr PageDocument::liveElement(std::uint32_t serial) const {
    // While a rebuild is pending, live elements belong to the document about to be replaced, so
    // callers get null and request a rebuild instead of editing stale elements.
    if (rebuildPending_) {
        return nullptr;
    }
    const auto found = liveElements_.find(serial);
    return found == liveElements_.end() ? nullptr : found->second;
}

std::uint32_t PageDocument::serialOf(const litehtml::element::ptr& element) const {
    // Text and space elements carry no data-qn, so the walk climbs to the nearest element that
    // came from a model node; 0 when none did.
    for (litehtml::element::ptr current = element; current; current = current->parent()) {
        const auto found = liveSerials_.find(current.get());
        if (found != liveSerials_.end()) {
            return found->second;
        }
    }
    return 0;
}

ElementRef PageDocument::elementById(std::string_view id) {
    if (!root_ || id.empty()) {
        return {};
    }
    // Depth-first stack with children pushed in reverse, so they pop in document order and the
    // first match in document order wins among duplicate ids. Only the tree under root_ is
    // searched, not detached elements.
    std::vector<const PageNode*> pending{root_.get()};
    while (!pending.empty()) {
        const PageNode* current = pending.back();
        pending.pop_back();
        if (const std::string* value = current->attribute("id"); value && *value == id) {
            return ElementRef(this, current->serial);
        }
        for (auto it = current->children.rbegin(); it != current->children.rend(); ++it) {
            if (!(*it)->isText) {
                pending.push_back(it->get());
            }
        }
    }
    return {};
}

ElementRef PageDocument::createElement(std::string_view tag) {
    if (tag.empty()) {
        return {};
    }
    auto created = std::make_unique<PageNode>();
    created->tag = std::string(tag);
    // The serial is registered at once so the handle works, while detached_ owns the node, which
    // is not under root_ and so is not serialized.
    const std::uint32_t serial = adopt(*created);
    detached_.push_back(std::move(created));
    return ElementRef(this, serial);
}

ElementRef PageDocument::focusedElement() {
    return inputs_.focused() ? ElementRef(this, inputs_.focused()) : ElementRef();
}

ElementRef PageDocument::openSelect() {
    return selects_.openSelect() ? ElementRef(this, selects_.openSelect()) : ElementRef();
}

// ---------------------------------------------------------------- changes

void PageDocument::requestRebuild() { rebuildPending_ = true; }

void PageDocument::markDirtyBox(const litehtml::position& box) {
    // A box wholly beside the page (a strip of slides waiting off-page) needs no drawing; counted,
    // it would stretch the redrawn rectangle across the page. The margin keeps edge fringes.
    constexpr int kFringe = 2;
    // For example, a box at x = 1200 on the 1146-pixel page fails 1198 < 1146 and is skipped;
    // boxes of zero width or height are skipped too.
    const bool onPage = box.x - kFringe < kPageWidth && box.y - kFringe < kPageHeight &&
                        box.x + box.width + kFringe > 0 && box.y + box.height + kFringe > 0;
    if (box.width > 0 && box.height > 0 && onPage) {
        dirty_.push_back(box);
    }
}

void PageDocument::markDirty(const litehtml::element::ptr& element) {
    if (!element) {
        return;
    }
    // Descendants are marked as well, since their boxes can reach beyond the parent's.
    markDirtyBox(borderBox(element));
    for (std::size_t i = 0; i < element->get_children_count(); ++i) {
        markDirty(element->get_child(static_cast<int>(i)));
    }
}

void PageDocument::replaceLiveText(const litehtml::element::ptr& element, const std::string& text) {
    // Marked before clearing, so the old boxes are redrawn; the new ones are found by the
    // comparison after the next layout.
    markDirty(element);
    element->clearRecursive();
    // Words and spaces become separate nodes, as the parser makes them, so long texts still wrap.
    std::size_t position = 0;
    while (position < text.size()) {
        const bool space = text[position] == ' ' || text[position] == '\t' || text[position] == '\n';
        std::size_t end = position;
        // For example, "ab  cd" becomes the text "ab", the space "  " and the text "cd".
        while (end < text.size() && (text[end] == ' ' || text[end] == '\t' || text[end] == '\n') == space) {
            ++end;
        }
        const std::string piece = text.substr(position, end - position);
        litehtml::element::ptr child;
        if (space) {
            child = std::make_shared<litehtml::el_space>(piece.c_str(), live_);
        } else {
            child = std::make_shared<litehtml::el_text>(piece.c_str(), live_);
        }
        element->appendChild(child);
        // Each new child's styles are parsed against its parent before the next layout.
        child->parse_styles(false);
        position = end;
    }
    // No rebuild: the next update() only lays out again.
    layoutPending_ = true;
}

void PageDocument::replaceKeyedTexts(
    std::string_view keyAttribute, std::string_view argumentAttribute,
    const std::function<std::optional<std::string>(std::string_view key, std::string_view argument)>& textFor) {
    if (!root_) return;
    // The keyed elements are collected first because setTextOf replaces children and would change
    // the tree during the walk; text nodes carry no attributes and are skipped.
    std::vector<PageNode*> keyed;
    std::vector<PageNode*> pending = {root_.get()};
    while (!pending.empty()) {
        PageNode* current = pending.back();
        pending.pop_back();
        if (current->isText) continue;
        if (current->attribute(keyAttribute)) keyed.push_back(current);
        for (auto& child : current->children) pending.push_back(child.get());
    }
    for (PageNode* element : keyed) {
        const std::string* argument = element->attribute(argumentAttribute);
        // The key attribute is present, since only elements carrying it were collected.
        const auto text = textFor(*element->attribute(keyAttribute), argument ? *argument : std::string_view());
        if (text) setTextOf(*element, *text);
    }
}

void PageDocument::setTextOf(PageNode& target, std::string_view text) {
    // Skips when the element already holds exactly this text as one text node (or no children for
    // empty text), so nothing is forgotten, serialized again or redrawn; the same text split over
    // several nodes still gets replaced.
    if (target.hasOnlyText() && target.textContent() == text &&
        (text.empty() ? target.children.empty() : target.children.size() == 1)) {
        return;
    }
    // Read before the children are replaced: an element that had child elements changes structure
    // and needs a rebuild.
    const bool hadOnlyText = target.hasOnlyText();
    for (auto& child : target.children) {
        forget(*child);
    }
    target.children.clear();
    if (!text.empty()) {
        auto child = std::make_unique<PageNode>();
        child->isText = true;
        child->text = std::string(text);
        child->parent = &target;
        adopt(*child);
        target.children.push_back(std::move(child));
    }
    const auto live = liveElement(target.serial);
    // A select is serialized as its label and a text input gets its value injected, so their live
    // text does not mirror their model children; both rebuild.
    if (!hadOnlyText || !live || SelectControl::isSelect(&target) || TextInputControl::isTextInput(&target)) {
        requestRebuild();
        return;
    }
    replaceLiveText(live, std::string(text));
}

void PageDocument::applyInlineStyle(PageNode& target) {
    const auto live = liveElement(target.serial);
    // With no live element, the rebuild will serialize the style attribute anyway.
    if (!live) {
        requestRebuild();
        return;
    }
    const std::string* style = target.attribute("style");
    markDirty(live);
    // A missing style attribute sets an empty inline style, clearing the previous one.
    live->set_attr("style", style ? style->c_str() : "");
    live->refresh_styles();
    live->parse_styles();
    layoutPending_ = true;
}

// ---------------------------------------------------------------- building the live document

std::string PageDocument::serialize() const {
    std::string out = "<!DOCTYPE html>\n";
    if (root_) {
        serializeNode(*root_, out);
    }
    return out;
}

// Text and attribute values are escaped; each element gets data-qn with its serial, and model
// attributes starting with data-qn are dropped so they cannot clash with it. Void elements end
// after their start tag.
void PageDocument::serializeNode(const PageNode& current, std::string& out) const {
    if (current.isText) {
        out += escapeText(current.text);
        return;
    }
    out += '<';
    out += serializedTag(current.tag);
    for (const auto& [name, value] : current.attributes) {
        if (name.starts_with("data-qn")) {
            continue;  // reserved for the layer's own bookkeeping
        }
        out += ' ';
        out += name;
        out += "=\"";
        out += escapeAttribute(value);
        out += '"';
    }
    out += " data-qn=\"";
    out += std::to_string(current.serial);
    out += "\">";
    if (isVoidElement(current.tag)) {
        return;
    }
    if (SelectControl::isSelect(&current)) {
        // litehtml draws no options: the select shows the chosen label, the list is built apart.
        out += escapeText(SelectControl::label(current));
    } else {
        for (const auto& child : current.children) {
            serializeNode(*child, out);
        }
    }
    if (current.tag == "head") {
        out += "<style>";
        // After the page's own style sheets, so equal selectors here win.
        out += SelectControl::styles();
        out += TextInputControl::styles();
        out += "</style>";
    }
    if (current.tag == "body") {
        // The option list is appended last inside body. rebuild() serializes before it clears
        // liveElements_, so the box is the select's last layout; without one it is a
        // default-constructed position.
        if (const PageNode* select = node(selects_.openSelect())) {
            // Placed from the select's last layout, above everything else.
            litehtml::position box;
            if (const auto found = liveElements_.find(select->serial); found != liveElements_.end()) {
                box = borderBox(found->second);
            }
            out += selects_.listMarkup(*select, box, kPageHeight);
        }
    }
    out += "</";
    out += serializedTag(current.tag);
    out += '>';
}

void PageDocument::indexLiveElements(const litehtml::element::ptr& element) {
    // The attribute is read as a decimal number; values that do not parse or name no registered
    // node are ignored, and their children are still walked.
    if (const char* serialText = element->get_attr("data-qn")) {
        std::uint32_t serial = 0;
        const std::string_view text(serialText);
        if (std::from_chars(text.data(), text.data() + text.size(), serial).ec == std::errc() && nodes_.contains(serial)) {
            liveElements_[serial] = element;
            liveSerials_[element.get()] = serial;
        }
    }
    for (std::size_t i = 0; i < element->get_children_count(); ++i) {
        indexLiveElements(element->get_child(static_cast<int>(i)));
    }
}

void PageDocument::injectInputTexts() {
    for (const auto& [serial, element] : liveElements_) {
        const PageNode* input = node(serial);
        if (!TextInputControl::isTextInput(input)) {
            continue;
        }
        const std::string* value = input->attribute("value");
        // An empty or absent value leaves whatever the input's children serialized to.
        if (value && !value->empty()) {
            replaceLiveText(element, *value);
        }
    }
}

void PageDocument::rebuild() {
    // Serialized before the maps below are cleared, which the open option list relies on for its
    // placement.
    const std::string html = serialize();
    // The old document must not outlive its mapping; its elements are about to be replaced.
    liveElements_.clear();
    liveSerials_.clear();
    lastBoxes_.clear();
    live_ = litehtml::document::createFromUTF8(html.c_str(), container_.get(), &context_);
    rebuildPending_ = false;
    // On a parse failure live_ stays null and render() shows an empty frame; no rebuild is retried
    // until the next change requests one.
    if (!live_) {
        return;
    }
    indexLiveElements(live_->root());
    injectInputTexts();
    // The new document starts without the focus pseudo-class, so it is set again and styles
    // refreshed before the first render.
    if (const auto focused = liveElement(inputs_.focused())) {
        focused->set_pseudo_class("focus", true);
        focused->refresh_styles();
        focused->parse_styles();
    }
    live_->render(kPageWidth);
    // Hover and pressed looks belong to the pointer, not to the document: replay them.
    litehtml::position::vector ignored;
    if (pointerInside_) {
        bool changed = live_->on_mouse_over(pointerX_, pointerY_, pointerX_, pointerY_, ignored);
        if (pointerPressed_) {
            changed = live_->on_lbutton_down(pointerX_, pointerY_, pointerX_, pointerY_, ignored) || changed;
        }
        if (changed) {
            // Rendered a second time only when hover or press changed a style.
            live_->render(kPageWidth);
        }
    }
    layoutPending_ = false;
    // A full redraw replaces any dirty rectangles, and the recorded boxes become the baseline for
    // the next layout's comparison.
    fullRedraw_ = true;
    dirty_.clear();
    ++statistics_.rebuilds;
    ++statistics_.layouts;
    recordBoxes();
}

void PageDocument::recordBoxes() {
    lastBoxes_.clear();
    if (!live_) {
        return;
    }
    std::vector<litehtml::element::ptr> pending{live_->root()};
    while (!pending.empty()) {
        const litehtml::element::ptr current = pending.back();
        pending.pop_back();
        // Elements with display none are skipped with their subtrees, so showing one later makes
        // its box new and dirty.
        if (current->get_display() == litehtml::display_none) {
            continue;
        }
        lastBoxes_[current.get()] = borderBox(current);
        for (std::size_t i = 0; i < current->get_children_count(); ++i) {
            pending.push_back(current->get_child(static_cast<int>(i)));
        }
    }
}

void PageDocument::collectChangedBoxes() {
    const auto previous = std::move(lastBoxes_);
    recordBoxes();
    // For example, an element moved from y = 10 to y = 40 marks both its old and new boxes; an
    // element with no earlier box marks its new one.
    for (const auto& [element, box] : lastBoxes_) {
        const auto found = previous.find(element);
        if (found == previous.end()) {
            markDirtyBox(box);
        } else if (!sameBox(found->second, box)) {
            markDirtyBox(found->second);
            markDirtyBox(box);
        }
    }
}

void PageDocument::layout() {
    if (!live_) {
        return;
    }
    live_->render(kPageWidth);
    layoutPending_ = false;
    ++statistics_.layouts;
    collectChangedBoxes();
}

void PageDocument::update() {
    // Nothing happens before a successful load; a rebuild lays out itself, so a pending layout is
    // dropped with it.
    if (!root_ || !container_) {
        return;
    }
    if (rebuildPending_) {
        rebuild();
        return;
    }
    if (layoutPending_) {
        layout();
    }
}

// ---------------------------------------------------------------- drawing

void PageDocument::drawPage(const litehtml::position& area) {
    const render::Rect clip{static_cast<float>(area.x), static_cast<float>(area.y), static_cast<float>(area.width),
                            static_cast<float>(area.height)};
    canvas_.enableScissorRegion(true);
    // Scissor and paint clip keep drawing inside the area, and the background is filled first
    // since a partial draw paints over the old layer content.
    canvas_.setScissorRegion(area.x, area.y, area.x + area.width, area.y + area.height);
    canvas_.drawRect(clip.x, clip.y, clip.width, clip.height, SDL_Color{23, 19, 14, 255});
    container_->setPaintClip(clip);
    live_->draw(0, 0, 0, &area);
    drawCaret();
    // The clip goes back to the whole page for drawing outside this call.
    container_->setPaintClip(render::Rect{0, 0, static_cast<float>(kPageWidth), static_cast<float>(kPageHeight)});
    canvas_.enableScissorRegion(false);
}

void PageDocument::render() {
    update();
    if (!live_) {
        canvas_.beginFrame();
        return;
    }
    const litehtml::position page(0, 0, kPageWidth, kPageHeight);
    // A full draw happens after a rebuild or a pixel scale change, or when the canvas has no layer
    // yet.
    if (fullRedraw_ || !canvas_.hasLayer()) {
        const bool layered = canvas_.beginLayerDraw();
        canvas_.beginFrame();
        drawPage(page);
        ++statistics_.fullDraws;
        fullRedraw_ = false;
        dirty_.clear();
        if (!layered) {
            return;  // no layer on this path: the page was drawn straight into the frame
        }
        canvas_.endLayerDraw();
        // When the frame already shows the layer, nothing more is needed; otherwise the layer is
        // shown at the bottom.
        if (canvas_.frameShowsLayer()) return;
    } else if (!dirty_.empty()) {
        // One rectangle around everything that changed, widened for fringes and glyph overhang.
        int left = kPageWidth;
        int top = kPageHeight;
        int right = 0;
        int bottom = 0;
        for (const auto& box : dirty_) {
            // For example, boxes (10,10,20,20) and (100,50,5,5) give left 8, top 8, right 107,
            // bottom 57, so the area (8,8,99,49) is drawn after clamping to the page.
            left = std::min(left, box.x - 2);
            top = std::min(top, box.y - 2);
            right = std::max(right, box.x + box.width + 2);
            bottom = std::max(bottom, box.y + box.height + 2);
        }
        dirty_.clear();
        left = std::max(left, 0);
        top = std::max(top, 0);
        right = std::min(right, kPageWidth);
        bottom = std::min(bottom, kPageHeight);
        if (right > left && bottom > top) {
            if (canvas_.path() != render::DrawingPath::SdlRenderer) {
                // The OpenGL layer is a copy of the back buffer: put the old page back first.
                canvas_.beginFrame();
                canvas_.drawLayer();
            }
            if (canvas_.beginLayerDraw()) {
                drawPage(litehtml::position(left, top, right - left, bottom - top));
                canvas_.endLayerDraw(left, top, right, bottom);
                ++statistics_.partialDraws;
                statistics_.lastPartialDraw = ElementBox{left, top, right - left, bottom - top};
                if (canvas_.frameShowsLayer()) return;
            } else {
                // Without a layer to draw into, the next render draws the whole page.
                fullRedraw_ = true;
            }
        }
    }
    // Also reached when nothing changed: the frame just shows the existing layer.
    canvas_.beginFrame();
    canvas_.drawLayer();
}

}  // namespace quenra::ui::document
