/*
 * Checks the main page as drawn on the software path. Each test's fixture opens the software
 * canvas and loads the main page, then reads element state, boxes and drawn frames through page_.
 * Frames are compared pixel by pixel, often only inside one element's box through changedIn, and
 * some frames are saved as PNG files under a descriptive name. Other tests read
 * page_->statistics() to see when layout, rebuilds, full draws and partial draws happen, and use
 * elementAt to see which element a point hits.
 */
#include <gtest/gtest.h>

#include <stb/stb_image_write.h>

#include "page_fixture.h"
#include "support/test_environment.h"

namespace quenra::ui::document {
namespace {

using test::Frame;

// Frame and box coordinates are used unchanged, which works here because the software frame has
// the page's own 1146 by 729 size, as the first test asserts.
int changedIn(const Frame& a, const Frame& b, const ElementBox& box) {
    return test::changedPixels(a, b, box.x, box.y, box.width, box.height);
}

// Integer division picks the middle pixel: for a box at x 10 with width 31, it reads column 25.
test::Rgba centreOf(const Frame& frame, const ElementBox& box) {
    return frame.at(box.x + box.width / 2, box.y + box.height / 2);
}

class MainPageTest : public test::PageFixture {
protected:
    void SetUp() override {
        openSoftware();
        // ASSERT inside openSoftware only returns from that call, so SetUp checks for a fatal
        // failure itself before loading the page onto a canvas that may not be open.
        ASSERT_FALSE(HasFatalFailure());
        loadMainPage();
    }
};

TEST_F(MainPageTest, InitialPageMatchesTheDocument) {
    const Frame frame = draw();
    // The frame size equals the app-shell box asserted below, so each page pixel lines up one to
    // one with box coordinates.
    ASSERT_EQ(frame.width, 1146);
    ASSERT_EQ(frame.height, 729);
    test::savePng(frame, "main_page_software");

    // This is the state as loaded. Later tests rely on progress-fill starting at width 0 and
    // config-modal staying hidden.
    EXPECT_EQ(page_->elementById("status_text").text(), "Initializing...");
    EXPECT_EQ(page_->elementById("progress-percent").text(), "0%");
    EXPECT_TRUE(page_->elementById("status-card").hasClass("working"));
    EXPECT_EQ(page_->elementById("config-resolution").value(), "800x600");
    EXPECT_EQ(page_->elementById("config-windowed").value(), "1");
    EXPECT_EQ(page_->elementById("news-heading").text(), "NEWS & UPDATES");
    const ElementBox shell = page_->elementById("app-shell").box();
    EXPECT_EQ(shell.width, 1146);
    EXPECT_EQ(shell.height, 729);
    EXPECT_EQ(page_->elementById("progress-fill").box().width, 0);
    EXPECT_EQ(page_->elementById("config-modal").box().width, 0) << "not displayed without class open";
    // Looking up an unknown id gives a handle that reports not valid rather than failing.
    EXPECT_FALSE(page_->elementById("no-such-element").valid());
}

TEST_F(MainPageTest, ProgressFillGrowsWithItsWidth) {
    const Frame empty = draw();
    const ElementBox bar = page_->elementById("progress_bar").box();
    // The bar must be wide enough for the 37.5% and 80% fills to differ clearly in width.
    ASSERT_GT(bar.width, 100);
    auto fill = page_->elementById("progress-fill");

    fill.setProperty("width", "37.5%");
    const Frame partly = draw();
    const int partWidth = fill.box().width;
    // The percentage is taken of the bar's content box. For a 300 pixel content width, 37.5% gives
    // 112.5, so any width from 110.5 to 114.5 passes.
    EXPECT_NEAR(partWidth, page_->elementById("progress_bar").contentBox().width * 0.375, 2.0);
    fill.setProperty("width", "80%");
    const Frame most = draw();
    EXPECT_GT(fill.box().width, partWidth);
    test::savePng(most, "progress_80_software");

    const int changedPart = changedIn(empty, partly, bar);
    const int changedMost = changedIn(empty, most, bar);
    EXPECT_GT(changedPart, 500);
    // The 80% fill should change far more pixels than the 37.5% fill. The ratio 80/37.5 is about
    // 2.1, so asking for 1.5 times leaves room for edges and rounding.
    EXPECT_GT(changedMost, changedPart * 3 / 2);
    // The filled part is the accent colour, the rest stays as it was.
    const int y = bar.y + bar.height / 2;
    // At 60% of the bar's width the 80% fill covers the pixel, so its colour must move clearly.
    EXPECT_GT(test::colourDistance(most.at(bar.x + bar.width * 6 / 10, y), empty.at(bar.x + bar.width * 6 / 10, y)), 60);
    // A point 8 pixels before the bar's right end lies past the fill's end, so it stays within a
    // small tolerance of the empty frame.
    EXPECT_LE(test::colourDistance(most.at(bar.x + bar.width - 8, y), empty.at(bar.x + bar.width - 8, y)), 6);
}

TEST_F(MainPageTest, ModalCoversThePageOnlyWithClassOpen) {
    const Frame closed = draw();
    auto modal = page_->elementById("config-modal");
    modal.addClass("open");
    const Frame open = draw();
    test::savePng(open, "settings_open_software");
    const ElementBox covered = modal.box();
    // With class open the modal spans the whole 1146 by 729 page, where before it had width 0.
    EXPECT_EQ(covered.width, 1146);
    EXPECT_EQ(covered.height, 729);
    // Every corner of the page is darkened or covered.
    for (const auto& [x, y] : {std::pair{5, 5}, std::pair{1140, 5}, std::pair{5, 720}, std::pair{1140, 720}}) {
        const auto before = closed.at(x, y);
        const auto after = open.at(x, y);
        // The channel sums are compared, so a darker overlay passes and an opaque cover passes,
        // while any brightening fails. The streamed x,y names the failing corner.
        EXPECT_LE(after.red + after.green + after.blue, before.red + before.green + before.blue) << x << "," << y;
    }
    // More than half the page must change: 417,717 of its 835,434 pixels.
    EXPECT_GT(test::changedPixels(closed, open, 0, 0, 1146, 729), 1146 * 729 / 2);
    modal.removeClass("open");
    // Removing the class must give back the exact earlier frame, with nothing of the overlay left
    // behind.
    EXPECT_EQ(draw(), closed);
}

TEST_F(MainPageTest, PlayButtonLooksDifferWhenDisabledAndReady) {
    auto button = page_->elementById("launch_button");
    const ElementBox box = button.box();
    // The button as the page loads it, kept for comparison with the ready look.
    const Frame muted = draw();
    // An empty value is enough, since the disabled attribute counts by its presence.
    button.setAttribute("disabled", "");
    const Frame disabled = draw();
    // Disabled is removed before ready is added, so the ready frame shows the ready look alone.
    button.removeAttribute("disabled");
    button.addClass("ready");
    const Frame ready = draw();
    test::savePng(ready, "play_ready_software");
    // At least a third of the button's pixels must differ from each of the other looks. For a 180
    // by 48 button that is more than 2,880 pixels.
    EXPECT_GT(changedIn(disabled, ready, box), box.width * box.height / 3);
    EXPECT_GT(changedIn(muted, ready, box), box.width * box.height / 3);
    EXPECT_GT(test::colourDistance(centreOf(disabled, box), centreOf(ready, box)), 30);
}

TEST_F(MainPageTest, HiddenElementsDrawNothing) {
    // A bright picture behind a hidden viewport stays invisible until the viewport is shown.
    const auto folder = test::makeTempFolder("banner");
    // An opaque white 64 by 32 RGBA picture: 4 bytes per pixel, so each row is 256 bytes.
    std::vector<unsigned char> white(64 * 32 * 4, 255);
    const auto picture = folder / "banner.png";
    stbi_write_png(picture.string().c_str(), 64, 32, 4, white.data(), 64 * 4);

    const Frame before = draw();
    auto viewport = page_->elementById("hero-banner-viewport");
    page_->elementById("hero-banner-image").setAttribute("src", picture.string());
    const Frame hidden = draw();
    // Pointing the image at the picture while its viewport is hidden must leave the frame exactly
    // as it was.
    EXPECT_EQ(hidden, before);
    viewport.setProperty("visibility", "visible");
    const Frame shown = draw();
    test::savePng(shown, "banner_visible_software");
    // Once the viewport is visible, the white picture changes more than 100 pixels inside the
    // viewport's box.
    EXPECT_GT(changedIn(before, shown, viewport.box()), 100);

    // The custom size row is not displayed until it has class "visible".
    auto modal = page_->elementById("config-modal");
    modal.addClass("open");
    const Frame withoutRow = draw();
    // A height of 0 means the row takes no space while it lacks the class.
    EXPECT_EQ(page_->elementById("config-custom-row").box().height, 0);
    page_->elementById("config-custom-row").addClass("visible");
    const Frame withRow = draw();
    EXPECT_GT(page_->elementById("config-custom-row").box().height, 0);
    // Changes inside the width field's box show that the row's contents are drawn, not only laid
    // out.
    EXPECT_GT(changedIn(withoutRow, withRow, page_->elementById("config-custom-width").box()), 50);
}

TEST_F(MainPageTest, ElementUnderAPointFollowsPaintOrder) {
    // Drawing first lays the page out before boxes are read and points are hit-tested.
    draw();
    const ElementBox play = page_->elementById("launch_button").box();
    const int x = play.x + play.width / 2;
    const int y = play.y + play.height / 2;
    EXPECT_EQ(page_->elementAt(x, y).id(), "launch_button");
    const ElementBox fill = page_->elementById("progress_bar").box();
    // A point 5 pixels in from the bar's left edge hits the bar itself while the fill has width 0.
    EXPECT_EQ(page_->elementAt(fill.x + 5, fill.y + fill.height / 2).id(), "progress_bar");

    page_->elementById("config-modal").addClass("open");
    draw();
    // This is the same point as the play button's centre, now checked under the open modal.
    EXPECT_NE(page_->elementAt(x, y).id(), "launch_button") << "the open dialog lies above the page";
    const ElementBox save = page_->elementById("config-save").box();
    EXPECT_EQ(page_->elementAt(save.x + 10, save.y + save.height / 2).id(), "config-save");
    const ElementBox handle = page_->elementById("config-music-handle").box();
    EXPECT_EQ(page_->elementAt(handle.x + handle.width / 2, handle.y + handle.height / 2).id(), "config-music-handle");
}

TEST_F(MainPageTest, NothingChangedMeansNoLayoutAndNoDraw) {
    draw();
    // Counters once the page has settled. The second draw and the no-op changes below are measured
    // against them.
    const auto settled = page_->statistics();
    draw();
    // Each of these sets what the page already has. The exception is the first 0%, since the fill
    // had no inline width before. The repeated 0% right after it adds nothing.
    page_->elementById("status_text").setInnerMarkup("Initializing...");
    page_->elementById("progress-fill").setProperty("width", "0%");
    page_->elementById("progress-fill").setProperty("width", "0%");
    page_->elementById("status-card").addClass("working");
    draw();
    EXPECT_EQ(page_->statistics().layouts, settled.layouts + 1) << "the first 0% is a real change";
    // None of these changes may cause the page to be rebuilt.
    EXPECT_EQ(page_->statistics().rebuilds, settled.rebuilds);
    draw();
    const auto after = page_->statistics();
    // Setting the same 0% again after a draw must cause no layout and no draw of either kind.
    page_->elementById("progress-fill").setProperty("width", "0%");
    draw();
    EXPECT_EQ(page_->statistics().layouts, after.layouts);
    EXPECT_EQ(page_->statistics().fullDraws, after.fullDraws);
    EXPECT_EQ(page_->statistics().partialDraws, after.partialDraws);
}

TEST_F(MainPageTest, InPlaceChangesDrawTheSameAsAFreshPage) {
    draw();
    const auto settled = page_->statistics();
    // Progress, percent and status text change in place. The counters below must then show a
    // partial draw, with no rebuild and no full draw.
    page_->elementById("progress-fill").setProperty("width", "41.7%");
    page_->elementById("progress-percent").setInnerMarkup("42%");
    page_->elementById("status_text").setInnerMarkup("Downloading: 3 of 12 files (41.7%) - 20.5/49.1 MB");
    const Frame inPlace = draw();
    EXPECT_EQ(page_->statistics().rebuilds, settled.rebuilds);
    EXPECT_EQ(page_->statistics().fullDraws, settled.fullDraws);
    EXPECT_GT(page_->statistics().partialDraws, settled.partialDraws);

    // The same state built from scratch and drawn whole.
    page_.reset();
    // Discarding the canvas layer keeps the new page from reusing pixels kept from the earlier
    // one.
    canvas_->discardLayer();
    page_ = std::make_unique<PageDocument>(*canvas_, files_);
    loadMainPage();
    page_->elementById("progress-fill").setProperty("width", "41.7%");
    page_->elementById("progress-percent").setInnerMarkup("42%");
    page_->elementById("status_text").setInnerMarkup("Downloading: 3 of 12 files (41.7%) - 20.5/49.1 MB");
    const Frame fresh = draw();
    test::savePng(fresh, "progress_text_software");
    // The whole page must match with zero differing pixels, so a partial redraw must equal a whole
    // draw exactly.
    EXPECT_EQ(test::changedPixels(inPlace, fresh, 0, 0, 1146, 729), 0);
}

TEST_F(MainPageTest, HoverSurvivesARebuild) {
    draw();
    const ElementBox settings = page_->elementById("option-button").box();
    // A second draw gives the plain frame to compare the hover look against.
    const Frame plain = draw();
    std::string cursor;
    // The handler records the last cursor name the page asks for.
    page_->setCursorHandler([&cursor](const std::string& name) { cursor = name; });
    page_->pointerMove(settings.x + settings.width / 2, settings.y + settings.height / 2);
    const Frame hovered = draw();
    EXPECT_EQ(cursor, "pointer");
    EXPECT_GT(changedIn(plain, hovered, settings), 20);
    EXPECT_EQ(page_->hoverElement().id(), "option-button");

    const auto before = page_->statistics().rebuilds;
    // Swapping status-card from working to ready causes a rebuild, which the next check confirms.
    page_->elementById("status-card").addClass("ready");
    page_->elementById("status-card").removeClass("working");
    const Frame rebuilt = draw();
    EXPECT_GT(page_->statistics().rebuilds, before);
    // The hovered look of option-button must come through the rebuild unchanged, so the hover
    // state is kept.
    EXPECT_EQ(changedIn(hovered, rebuilt, settings), 0);
}

TEST_F(MainPageTest, NewsCardsFromMarkup) {
    auto list = page_->elementById("news-list");
    // The entities &amp;, &lt; and &gt; in the markup must come back decoded from text(), as the
    // checks below show.
    list.setInnerMarkup(
        "<button id=\"news-card-0\" class=\"news-card\"><div id=\"news-visual-0\" class=\"news-visual variant-0\">"
        "<img id=\"news-image-0\" class=\"news-image\"><div id=\"news-mark-0\" class=\"news-visual-mark\">Q</div>"
        "<div id=\"news-visual-label-0\" class=\"news-visual-label\">QUENRA</div></div>"
        "<div id=\"news-copy-0\" class=\"news-copy\"><div id=\"news-kicker-0\" class=\"news-kicker\">LATEST "
        "UPDATE</div><div id=\"news-title-0\" class=\"news-title\">Patch &amp; notes &lt;1.2&gt;</div>"
        "<div id=\"news-meta-0\" class=\"news-meta\">READ MORE &gt;</div></div></button>");
    const Frame frame = draw();
    test::savePng(frame, "news_card_software");
    // Replacing the list's inner markup leaves no element with the news-empty id.
    EXPECT_FALSE(page_->elementById("news-empty").valid());
    EXPECT_EQ(page_->elementById("news-title-0").text(), "Patch & notes <1.2>");
    EXPECT_EQ(page_->elementById("news-meta-0").text(), "READ MORE >");
    const ElementBox card = page_->elementById("news-card-0").box();
    EXPECT_EQ(card.width, 304);
    EXPECT_EQ(card.height, 201);
    // A point 20 pixels in from the card's lower left corner must hit an element whose id starts
    // with news-, whether the card or one of its children.
    EXPECT_EQ(page_->elementAt(card.x + 20, card.y + card.height - 20).id().substr(0, 5), "news-");
}

TEST_F(MainPageTest, CreatedElementIsAppended) {
    auto created = page_->createElement("div");
    created.setAttribute("id", "slide-btn-0");
    created.addClass("slide-btn");
    EXPECT_FALSE(page_->elementById("slide-btn-0").valid()) << "not in the page until appended";
    // appendChild reports whether the element was attached.
    ASSERT_TRUE(page_->elementById("footer-actions").appendChild(created));
    // After appending, a lookup by id gives a handle equal to the created one.
    EXPECT_EQ(page_->elementById("slide-btn-0"), created);
    EXPECT_EQ(created.parent().id(), "footer-actions");
    EXPECT_FALSE(page_->elementById("actions").appendChild(page_->elementById("launch_button")))
        << "page elements do not move";
}

}  // namespace
}  // namespace quenra::ui::document
