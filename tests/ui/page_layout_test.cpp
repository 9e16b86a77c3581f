// Lays the embedded page out with litehtml (through the document layer, on SDL's dummy video driver
// and software renderer) and checks the geometry the controller relies on.
#include <cstdlib>
#include <memory>
#include <string>

#include <SDL.h>
#include <gtest/gtest.h>

#include "render/render_interface.h"
#include "ui/custom_file_interface.h"
#include "ui/document/page_document.h"

namespace quenra::ui {
namespace {

using document::ElementBox;
using document::ElementRef;

// Each test gets its own hidden window, software renderer and freshly loaded page, already laid
// out once by SetUp.
class PageLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        // The dummy driver lets SDL create a window without a display.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
        // 1146x729 is the size the shell and modal tests compare against.
        window_ = SDL_CreateWindow("page", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, 1146, 729,
                                   SDL_WINDOW_HIDDEN);
        ASSERT_NE(window_, nullptr) << SDL_GetError();
        // A software renderer with render-target support, so it runs on the dummy driver.
        renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE | SDL_RENDERER_TARGETTEXTURE);
        ASSERT_NE(renderer_, nullptr) << SDL_GetError();
        canvas_ = std::make_unique<render::RenderInterface>(window_, renderer_);
        // page_ is built on canvas_ and files_, so both exist before it.
        page_ = std::make_unique<document::PageDocument>(*canvas_, files_);
        ASSERT_TRUE(page_->load("resources/ui/main.html", "resources/ui/master.css", "resources/ui/Inter-Regular.otf",
                                "resources/ui/Inter-Bold.otf"))
            << page_->lastError();
        // One update lays the page out so tests can read boxes at once.
        page_->update();
    }

    void TearDown() override {
        // Released in reverse order of creation: the page, then the canvas that draws through the
        // renderer, then the renderer and the window.
        page_.reset();
        canvas_.reset();
        if (renderer_) {
            SDL_DestroyRenderer(renderer_);
        }
        if (window_) {
            SDL_DestroyWindow(window_);
        }
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
    }

    ElementRef element(const char* id) {
        ElementRef found = page_->elementById(id);
        // A missing id records a failure but still returns the invalid reference, so the test goes
        // on.
        EXPECT_TRUE(found.valid()) << id;
        return found;
    }

    ElementBox box(const char* id) { return element(id).box(); }

    // The id of the element under a page point, or of its nearest ancestor with an id.
    std::string idAt(int x, int y) {
        // Walks up from the hit element to the first one with a non-empty id; an empty string
        // means nothing was hit or no ancestor has an id.
        for (ElementRef at = page_->elementAt(x, y); at.valid(); at = at.parent()) {
            if (!at.id().empty()) {
                return at.id();
            }
        }
        return {};
    }

    void addNewsCards() {
        std::string cards;
        // Builds the ids the news tests read for indexes 0 to 2: card, visual with its variant
        // class, image, mark, label, and copy with kicker, title and meta.
        for (int n = 0; n < 3; ++n) {
            const std::string i = std::to_string(n);
            cards += "<button id=\"news-card-" + i + "\" class=\"news-card\"><div id=\"news-visual-" + i +
                     "\" class=\"news-visual variant-" + i + "\"><img id=\"news-image-" + i +
                     "\" class=\"news-image\"><div id=\"news-mark-" + i +
                     "\" class=\"news-visual-mark\">Q</div><div id=\"news-visual-label-" + i +
                     "\" class=\"news-visual-label\">QUENRA</div></div><div id=\"news-copy-" + i +
                     "\" class=\"news-copy\"><div id=\"news-kicker-" + i +
                     "\" class=\"news-kicker\">LATEST UPDATE</div><div id=\"news-title-" + i +
                     "\" class=\"news-title\">Title</div><div id=\"news-meta-" + i +
                     "\" class=\"news-meta\">READ MORE &gt;</div></div></button>";
        }
        element("news-list").setInnerMarkup(cards);
        // Lays the page out again so the new cards have boxes.
        page_->update();
    }

    SDL_Window* window_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    CustomFileInterface files_;
    std::unique_ptr<render::RenderInterface> canvas_;
    std::unique_ptr<document::PageDocument> page_;
};

TEST_F(PageLayoutTest, ShellFillsTheWindow) {
    const ElementBox shell = box("app-shell");
    EXPECT_EQ(shell.x, 0);
    EXPECT_EQ(shell.y, 0);
    EXPECT_EQ(shell.width, 1146);
    EXPECT_EQ(shell.height, 729);
}

TEST_F(PageLayoutTest, InitialTextsAndClasses) {
    EXPECT_EQ(element("status_text").text(), "Initializing...");
    EXPECT_EQ(element("progress-percent").text(), "0%");
    EXPECT_EQ(element("news-heading").text(), "NEWS & UPDATES");
    EXPECT_EQ(element("version-label").text(), "v1.4.2");
    EXPECT_EQ(element("config-music-value").text(), "0%");
    EXPECT_EQ(element("config-sound-value").text(), "0 / 5");
    EXPECT_TRUE(element("status-card").hasClass("working"));
    EXPECT_TRUE(element("status-dot").hasClass("working"));
    EXPECT_EQ(element("config-resolution").value(), "800x600");
    element("config-resolution").setValue("custom");
    EXPECT_EQ(element("config-resolution").value(), "custom");
    element("config-windowed").setValue("0");
    EXPECT_EQ(element("config-windowed").value(), "0");
}

TEST_F(PageLayoutTest, VisibleControlsHaveTheirSizes) {
    EXPECT_EQ(box("launch_button").width, 213);
    EXPECT_EQ(box("launch_button").height, 50);
    EXPECT_GE(box("website-button").width, 96);
    EXPECT_GE(box("notch-discord").width, 96);
    EXPECT_GT(box("status-card").width, 0);
    EXPECT_GT(box("news-panel").height, 600);
}

TEST_F(PageLayoutTest, ProgressFillStartsEmptyAndFollowsItsWidth) {
    const ElementBox bar = box("progress_bar");
    ASSERT_GT(bar.width, 100);
    EXPECT_EQ(box("progress-fill").width, 0);
    element("progress-fill").setProperty("width", "50%");
    page_->update();
    const int half = box("progress-fill").width;
    // A percentage width is taken from the bar's content box, so 50% is half of it within one
    // pixel of rounding.
    EXPECT_NEAR(half, element("progress_bar").contentBox().width / 2, 1);
    element("progress-fill").setProperty("width", "100%");
    page_->update();
    EXPECT_EQ(box("progress-fill").width, element("progress_bar").contentBox().width);
}

TEST_F(PageLayoutTest, HiddenHeroPartsTakeNoSpace) {
    for (const char* id : {"brand-row", "hero-accent", "hero-kicker", "chapter-title", "chapter-text", "hero-footer",
                           "config-music", "config-sound"}) {
        const ElementBox hidden = element(id).contentBox();
        EXPECT_EQ(hidden.width, 0) << id;
        EXPECT_EQ(hidden.height, 0) << id;
    }
}

TEST_F(PageLayoutTest, ModalCoversTheShellOnlyWhenOpen) {
    const int x = 573;
    const int y = 300;
    // 573 is the middle of the 1146 px window; rfind at position 0 is a prefix test, so no config-
    // element may be hit there while the modal is closed.
    EXPECT_NE(idAt(x, y).rfind("config-", 0), 0u) << idAt(x, y);
    // Width times height is zero when either side is zero.
    EXPECT_EQ(box("config-modal").width * box("config-modal").height, 0);

    element("config-modal").addClass("open");
    page_->update();
    const ElementBox modal = box("config-modal");
    EXPECT_EQ(modal.x, 0);
    EXPECT_EQ(modal.y, 0);
    EXPECT_EQ(modal.width, 1146);
    EXPECT_EQ(modal.height, 729);
    // Above everything: the launch button's middle now belongs to the modal.
    const ElementBox launch = box("launch_button");
    // A point 10 px below the launch button's top, at its middle, now resolves to a config-
    // element.
    EXPECT_EQ(idAt(launch.x + launch.width / 2, launch.y + 10).rfind("config-", 0), 0u);

    element("config-modal").removeClass("open");
    page_->update();
    EXPECT_EQ(box("config-modal").width * box("config-modal").height, 0);
}

TEST_F(PageLayoutTest, CustomRowShowsOnlyWithClassVisible) {
    element("config-modal").addClass("open");
    page_->update();
    // The custom row has no height until it carries the visible class.
    EXPECT_EQ(box("config-custom-row").height, 0);
    const int windowedTop = box("config-windowed").y;

    element("config-custom-row").addClass("visible");
    page_->update();
    EXPECT_GT(box("config-custom-row").height, 0);
    EXPECT_GT(box("config-custom-width").width, 0);
    EXPECT_GT(box("config-windowed").y, windowedTop) << "the rows below move down";
}

TEST_F(PageLayoutTest, SliderTrackFillAndHandle) {
    element("config-modal").addClass("open");
    page_->update();
    for (const char* slider : {"config-music", "config-sound"}) {
        const std::string id = slider;
        // Track, fill, handle and value elements share the slider's id as prefix.
        const ElementBox track = box((id + "-track").c_str());
        EXPECT_EQ(track.width, 235) << id;
        const ElementBox handle = box((id + "-handle").c_str());
        EXPECT_EQ(handle.width, 12) << id;
        EXPECT_EQ(handle.x, track.x) << id;
        const ElementBox fill = box((id + "-fill").c_str());
        EXPECT_EQ(fill.x, track.x) << id;
        EXPECT_EQ(fill.width, 0) << id;

        // With a 110 px fill and the handle moved 104 px, the fill stays anchored at the track's
        // left edge and the handle's left is measured from the track, so its x becomes track.x +
        // 104.
        element((id + "-fill").c_str()).setProperty("width", "110px");
        element((id + "-handle").c_str()).setProperty("left", "104px");
        page_->update();
        EXPECT_EQ(box((id + "-fill").c_str()).width, 110) << id;
        EXPECT_EQ(box((id + "-fill").c_str()).x, track.x) << id;
        EXPECT_EQ(box((id + "-handle").c_str()).x, track.x + 104) << id;
        EXPECT_GE(box((id + "-value").c_str()).x, track.x + 235) << "the value text sits right of the track";
    }
}

TEST_F(PageLayoutTest, NewsCardsAndTheirPictureBoxes) {
    addNewsCards();
    EXPECT_FALSE(page_->elementById("news-empty").valid());
    int previousBottom = 0;
    for (int n = 0; n < 3; ++n) {
        const std::string i = std::to_string(n);
        const ElementBox card = box(("news-card-" + i).c_str());
        EXPECT_EQ(card.width, 304) << n;
        EXPECT_EQ(card.height, 201) << n;
        // Cards stack downwards: each begins at or below the bottom of the one before.
        EXPECT_GE(card.y, previousBottom) << "cards do not overlap";
        previousBottom = card.y + card.height;
        const ElementBox visual = box(("news-visual-" + i).c_str());
        EXPECT_EQ(visual.x, card.x);
        EXPECT_EQ(visual.y, card.y);
        EXPECT_EQ(visual.width, 304);
        EXPECT_EQ(visual.height, 201);
        const ElementBox image = box(("news-image-" + i).c_str());
        EXPECT_EQ(image.x, card.x);
        EXPECT_EQ(image.y, card.y);
        EXPECT_EQ(image.width, 304);
        EXPECT_EQ(image.height, 201);
        // A point 150 px right and 60 px down inside the card resolves to an element with a news-
        // id.
        EXPECT_EQ(idAt(card.x + 150, card.y + 60).rfind("news-", 0), 0u);
    }
    // All three cards end within the 729 px window height.
    EXPECT_LE(previousBottom, 729);

    // The image is placed by the controller to cover the card: left/top may be negative.
    ElementRef image = element("news-image-1");
    // The values the controller sets for a 1000x500 picture; a negative left moves the image past
    // the card's left edge.
    image.setProperty("left", "-49px");
    image.setProperty("top", "0px");
    image.setProperty("width", "402px");
    image.setProperty("height", "201px");
    page_->update();
    const ElementBox card = box("news-card-1");
    EXPECT_EQ(box("news-image-1").x, card.x - 49);
    EXPECT_EQ(box("news-image-1").width, 402);
}

TEST_F(PageLayoutTest, BannerImageSitsThreePixelsInsideItsViewport) {
    const ElementBox viewport = box("hero-banner-viewport");
    const ElementBox image = box("hero-banner-image");
    ASSERT_GT(viewport.width, 6);
    // The image is inset 3 px on every side, so it is 6 px narrower and shorter than the viewport.
    EXPECT_EQ(image.x, viewport.x + 3);
    EXPECT_EQ(image.y, viewport.y + 3);
    EXPECT_EQ(image.width, viewport.width - 6);
    EXPECT_EQ(image.height, viewport.height - 6);
}

}  // namespace
}  // namespace quenra::ui
