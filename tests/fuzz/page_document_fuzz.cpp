// The page document fed the texts the program writes into it from outside: operator texts from
// the configuration as markup (slide caption, chapter title and text), a news title and date
// escaped into the card's elements, the status text escaped and the transfer details as plain
// text. Escaped text must stay text, plain text must read back unchanged, markup must end inside
// its element, and laid-out boxes must stay sane.
//
// The input is split at 0xFF bytes (never part of UTF-8) into the fields below; missing fields
// are empty. Every field is written on every run, so each input determines the page by itself.
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "fuzz_support.h"
#include "platform/process_info.h"
#include "render/patcher_window.h"
#include "render/render_interface.h"
#include "ui/custom_file_interface.h"
#include "ui/document/page_document.h"
#include "util/text.h"

using namespace quenra;
using ui::document::ElementRef;
using ui::document::PageDocument;

namespace {

enum Field { ChapterTitle, ChapterText, SlideCaption, NewsTitle, NewsDate, StatusText, TransferDetails, kFieldCount };

// Ordered as the main page is: the news card and the status come before the operator's markup,
// so that ids in that markup cannot stand in for them. The rules are the main page's for these
// elements; its whole style sheets would be parsed again on every rebuild.
constexpr const char* kDocument = R"(<!DOCTYPE html>
<html><head><style>
body { margin: 0; font-size: 13px; }
.news-kicker { width: 186px; height: 14px; overflow: hidden; font-size: 10px; font-weight: bold; white-space: nowrap; }
.news-title { height: 36px; margin-top: 5px; overflow: hidden; font-size: 14px; font-weight: bold; line-height: 18px; }
#status-line { position: relative; height: 40px; }
#status_text { position: absolute; left: 20px; top: 0; width: 451px; height: 38px; overflow: hidden; }
#transfer-details { width: 471px; height: 16px; overflow: hidden; font-size: 12px; }
#hero-card { width: 746px; }
#chapter-title { font-size: 30px; font-weight: bold; }
#slide-caption { width: 300px; }
</style></head>
<body>
<div id="news-list"><button id="news-card-0" class="news-card"><div id="news-copy-0" class="news-copy">
<div id="news-kicker-0" class="news-kicker">LATEST UPDATE</div><div id="news-title-0" class="news-title">Quenra</div>
</div></button></div>
<div id="status-line"><div id="status_text">Initializing...</div></div>
<div id="transfer-details"></div>
<div id="hero-card"><div id="chapter-title">Realm of Embers</div><div id="chapter-text">Prepare your journey.</div></div>
<div id="slide-container"><div id="slide-caption"></div></div>
<div id="page-end">end</div>
</body></html>)";

struct Page {
    ui::CustomFileInterface files;
    std::unique_ptr<render::PatcherWindow> window;
    std::unique_ptr<render::RenderInterface> canvas;
    std::unique_ptr<PageDocument> document;
};

Page* page = nullptr;

// What the HTML parser makes of valid UTF-8 text before it becomes a text node: line ends become
// LF, NUL characters are dropped, and control characters other than white space and the Unicode
// noncharacters become U+FFFD.
std::string parsedText(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t code = length == 1 ? lead : lead & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        const std::string_view character = text.substr(i, length);
        i += length;
        if (code == '\r') {
            result += '\n';
            if (i < text.size() && text[i] == '\n') ++i;
        } else if (code == 0) {
            continue;
        } else if ((code < 0x20 && code != '\t' && code != '\n' && code != '\f') || (code >= 0x7F && code <= 0x9F) ||
                   (code >= 0xFDD0 && code <= 0xFDEF) || (code & 0xFFFE) == 0xFFFE) {
            result += "\xEF\xBF\xBD";
        } else {
            result += character;
        }
    }
    return result;
}

bool isInside(ElementRef element, const ElementRef& ancestor) {
    for (; element; element = element.parent()) {
        if (element == ancestor) return true;
    }
    return false;
}

void requireSaneBox(const ElementRef& element) {
    if (!element) return;
    constexpr int kFar = 1 << 28;
    for (const auto& box : {element.box(), element.contentBox()}) {
        fuzz::require(box.width >= 0 && box.height >= 0, "a laid-out box has no negative size");
        fuzz::require(box.x > -kFar && box.x < kFar && box.y > -kFar && box.y < kFar, "a laid-out box is near the page");
    }
}

// No element may sit inside an element that only ever received text: whatever is hit within its
// box is the element itself or something outside it (markup positioned over it).
void requireNoElementInside(PageDocument& document, const ElementRef& element) {
    if (!element) return;
    const auto box = element.box();
    for (const auto& [fx, fy] : std::array<std::pair<int, int>, 5>{{{1, 1}, {1, 3}, {3, 1}, {3, 3}, {2, 2}}}) {
        const int x = box.x + box.width * fx / 4;
        const int y = box.y + box.height * fy / 4;
        const ElementRef hit = document.elementAt(x, y);
        fuzz::require(!hit || hit == element || !isInside(hit, element), "escaped text created no element");
    }
}

std::array<std::string, kFieldCount> splitFields(std::string_view input) {
    std::array<std::string, kFieldCount> fields;
    std::size_t index = 0;
    for (const char c : input) {
        if (static_cast<unsigned char>(c) == 0xFF) {
            if (++index == kFieldCount) break;
        } else {
            fields[index] += c;
        }
    }
    return fields;
}

}  // namespace

// Every run builds and frees a whole litehtml document. With the default quarantine of 256 MB
// the heap the leak checks scan grows tenfold and halves the speed; freed memory is still held
// back long enough to catch a use after free within a run.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    platform::setEnvironmentVariable("SDL_VIDEODRIVER", "dummy");
    page = new Page;
    page->window = std::make_unique<render::PatcherWindow>(std::vector<std::string>{"software"});
    bool created = false;
    {
        // SDL keeps video driver state for the life of the process.
        __lsan_disable();
        created = page->window->create();
        __lsan_enable();
    }
    if (!created) {
        std::fprintf(stderr, "page_document_fuzz: no window: %s\n", page->window->lastError().c_str());
        std::abort();
    }
    page->canvas = std::make_unique<render::RenderInterface>(page->window->window(), page->window->renderer());
    page->document = std::make_unique<PageDocument>(*page->canvas, page->files);
    if (!page->document->loadHtml(kDocument, "resources/ui/", "resources/ui/master.css", "resources/ui/Inter-Regular.otf",
                                  "resources/ui/Inter-Bold.otf")) {
        std::fprintf(stderr, "page_document_fuzz: %s\n", page->document->lastError().c_str());
        std::abort();
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto fields = splitFields(fuzz::asText(data, size));
    PageDocument& document = *page->document;

    // The operator's markup.
    document.elementById("chapter-title").setInnerMarkup(fields[ChapterTitle]);
    document.elementById("chapter-text").setInnerMarkup(fields[ChapterText]);
    document.elementById("slide-caption").setInnerMarkup(fields[SlideCaption]);
    document.update();

    // Escaped and plain texts into elements that only ever hold text: no rebuild may follow. The
    // program escapes the news texts into the markup of a whole card; the card stays here so that
    // only the operator's markup costs a rebuild, and the escaped text is parsed the same way.
    const unsigned rebuilds = document.statistics().rebuilds;
    auto title = document.elementById("news-title-0");
    auto kickerElement = document.elementById("news-kicker-0");
    auto status = document.elementById("status_text");
    auto details = document.elementById("transfer-details");
    fuzz::require(title && kickerElement && status && details, "the elements for texts stay");
    const std::string kicker = fields[NewsDate].empty() ? "LATEST UPDATE" : "PINNED  |  " + fields[NewsDate];
    title.setInnerMarkup(util::escapeMarkup(fields[NewsTitle]));
    kickerElement.setInnerMarkup(util::escapeMarkup(kicker));
    status.setInnerMarkup(util::escapeMarkup(fields[StatusText]));
    details.setText(fields[TransferDetails]);
    fuzz::require(details.text() == fields[TransferDetails], "set text reads back");
    document.update();
    fuzz::require(document.statistics().rebuilds == rebuilds, "escaped text created no element");
    fuzz::require(details.text() == fields[TransferDetails], "set text reads back after the layout");

    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;
    // The operator's markup stays inside its elements: what follows them is still on the page, so
    // a new text there is laid out without a rebuild.
    document.elementById("page-end").setText(std::to_string(hash));
    document.update();
    fuzz::require(document.statistics().rebuilds == rebuilds, "markup ends inside its element");

    if (util::isValidUtf8(fields[NewsTitle])) {
        fuzz::require(title.text() == parsedText(fields[NewsTitle]), "escaped news title reads back");
    }
    if (util::isValidUtf8(kicker)) {
        fuzz::require(kickerElement.text() == parsedText(kicker), "escaped news date reads back");
    }
    if (util::isValidUtf8(fields[StatusText])) {
        fuzz::require(status.text() == parsedText(fields[StatusText]), "escaped status text reads back");
    }

    document.render();
    for (const char* id : {"news-title-0", "news-kicker-0", "status_text", "transfer-details", "chapter-title",
                           "chapter-text", "slide-caption"}) {
        requireSaneBox(document.elementById(id));
    }
    for (const auto& element : {title, kickerElement, status, details}) {
        requireNoElementInside(document, element);
    }

    // A press somewhere the input chooses, and one on the operator's markup, where a select or
    // a text input it made would take it.
    const int x = static_cast<int>(hash % PageDocument::kPageWidth);
    const int y = static_cast<int>((hash >> 16) % PageDocument::kPageHeight);
    document.pointerMove(x, y);
    document.pointerDown(x, y, 1);
    document.pointerUp(x, y, 1);
    const auto chapter = document.elementById("chapter-text").contentBox();
    const int cx = chapter.x + chapter.width / 2;
    const int cy = chapter.y + chapter.height / 2;
    document.pointerMove(cx, cy);
    const auto press = document.pointerDown(cx, cy, 1);
    document.pointerUp(cx, cy, 1);
    if (press.receiver == ui::document::PressReceiver::TextInput) {
        document.textInput(fields[TransferDetails]);
        document.keyDown(SDLK_BACKSPACE);
    }
    if (document.needsRender()) document.render();
    document.closeOptionList();
    document.clearFocus();
    document.pointerLeave();
    return 0;
}
