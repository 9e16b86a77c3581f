// The document layer on small pages of the test's own.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "page_fixture.h"
#include "support/test_environment.h"

namespace quenra::ui::document {
namespace {

using test::Frame;

class PageDocumentTest : public test::PageFixture {
protected:
    // Only the software canvas is opened here. Each test loads its own markup with loadHtml.
    void SetUp() override {
        openSoftware();
        ASSERT_FALSE(HasFatalFailure());
    }
};

TEST_F(PageDocumentTest, BadPicturesAreLoggedAndDrawNothing) {
    // Four kinds of failure: a missing file, an empty file, a file holding text, and a relative
    // path to a file that does not exist.
    const auto folder = test::makeTempFolder("pictures");
    std::ofstream(folder / "empty.png").close();
    std::ofstream(folder / "text.png") << "not a picture";
    const std::string html =
        "<html><body style=\"margin:0; background-color:#000000\">"
        "<img id=\"missing\" src=\"" + (folder / "missing.png").string() + "\" style=\"width:50px;height:50px\">"
        "<img id=\"empty\" src=\"" + (folder / "empty.png").string() + "\" style=\"width:50px;height:50px\">"
        "<img id=\"text\" src=\"" + (folder / "text.png").string() + "\" style=\"width:50px;height:50px\">"
        "<img id=\"embedded\" src=\"assets/no-such-picture.png\" style=\"width:50px;height:50px\">"
        "</body></html>";
    // Capture covers both loading and drawing, since the log lines may come from either one.
    testing::internal::CaptureStderr();
    loadHtml(html);
    const Frame frame = draw();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Unable to read image texture '" + (folder / "missing.png").string() + "'"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Unable to read image texture '" + (folder / "empty.png").string() + "'"), std::string::npos);
    EXPECT_NE(log.find("Failed to decode image texture '" + (folder / "text.png").string() + "'"), std::string::npos);
    // A relative src is looked up under resources/ui/, as the expected log line shows.
    EXPECT_NE(log.find("Unable to read image texture 'resources/ui/assets/no-such-picture.png'"), std::string::npos);
    for (const char* id : {"missing", "empty", "text", "embedded"}) {
        const ElementBox box = page_->elementById(id).box();
        // The body background is black, so a red value of 0 in the middle of each 50 pixel box
        // means nothing was drawn there.
        EXPECT_EQ(frame.at(box.x + 25, box.y + 25).red, 0) << id;
    }
}

TEST_F(PageDocumentTest, MissingElementsAreSkippedSilently) {
    loadHtml("<html><body><div id=\"here\">x</div></body></html>");
    // Capture starts after loading, so only the calls on the missing handle and the draw can add
    // output.
    testing::internal::CaptureStderr();
    auto missing = page_->elementById("not-there");
    missing.setText("ignored");
    missing.addClass("open");
    missing.setProperty("width", "10%");
    missing.setAttribute("disabled", "");
    missing.setValue("1");
    EXPECT_EQ(missing.text(), "");
    EXPECT_EQ(missing.value(), "");
    EXPECT_EQ(missing.box().width, 0);
    // Appending to a missing element reports failure.
    EXPECT_FALSE(missing.appendChild(page_->createElement("div")));
    draw();
    // None of the calls on the missing handle may write anything to stderr.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(page_->elementById("here").text(), "x");
}

TEST_F(PageDocumentTest, RemovedElementHandlesGoQuiet) {
    loadHtml("<html><body><div id=\"list\"><div id=\"old\">old</div></div></body></html>");
    auto old = page_->elementById("old");
    ASSERT_TRUE(old.valid());
    // Replacing the list's markup removes old, so the handle taken earlier turns not valid and
    // later calls on it do nothing.
    page_->elementById("list").setInnerMarkup("<div id=\"new\">new</div>");
    EXPECT_FALSE(old.valid());
    old.setText("nothing happens");
    EXPECT_EQ(page_->elementById("new").text(), "new");
    draw();
}

TEST_F(PageDocumentTest, NulInTextOrAttributeKeepsTheRestOfThePage) {
    using namespace std::string_view_literals;
    loadHtml("<html><body style=\"margin:0\"><div id=\"text\">x</div><div id=\"attribute\">y</div>"
             "<div id=\"after\" style=\"height:20px\">after</div></body></html>");
    // The sv literal keeps the NUL and the character after it. A plain char literal would end at
    // the NUL.
    page_->elementById("text").setText("a\0b"sv);
    page_->elementById("attribute").setAttribute("title", "c\0d"sv);
    page_->elementById("after").addClass("rebuilt");  // the next update builds the page anew
    page_->update();
    // text() gives back all three characters, the NUL included.
    EXPECT_EQ(page_->elementById("text").text(), "a\0b"sv);
    // The element after the NUL-bearing ones keeps its 20 pixel height, so the rebuilt page was
    // not cut short.
    EXPECT_EQ(page_->elementById("after").box().height, 20);
    // The rebuild count is read before a plain text change, to show that the change is made in
    // place.
    const unsigned rebuilds = page_->statistics().rebuilds;
    page_->elementById("after").setText("changed");
    page_->update();
    EXPECT_EQ(page_->statistics().rebuilds, rebuilds);  // still on the page: changed in place
    draw();
}

TEST_F(PageDocumentTest, MarkupStaysInsideItsElement) {
    using namespace std::string_view_literals;
    loadHtml("<html><body style=\"margin:0\"><div id=\"text\">x</div>"
             "<div id=\"after\" style=\"height:20px\">after</div></body></html>");
    const struct {
        std::string_view markup;
        std::string_view text;
    } cases[] = {
        {"<plaintext>rest"sv, "rest"sv},           // a start tag without an end
        {"<b\0old>name</b\0old>"sv, "name"sv},    // a NUL in an unknown element's name
    };
    // Each case replaces the same element's markup. After the update its text stays inside that
    // element, and the following element keeps its height.
    for (const auto& [markup, text] : cases) {
        auto element = page_->elementById("text");
        element.setInnerMarkup(markup);
        page_->update();
        EXPECT_EQ(element.text(), text);
        EXPECT_GT(element.box().height, 0);
        EXPECT_EQ(page_->elementById("after").box().height, 20) << markup;
        draw();
    }
}

TEST_F(PageDocumentTest, ClassAddedLaterStillApplies) {
    // A rule that matched nothing when the page loaded applies once the class is added.
    loadHtml("<html><head><style>#box { display: none; width: 40px; height: 40px; background-color: #ff0000; }"
             "#box.shown { display: block; }</style></head><body style=\"margin:0\"><div id=\"box\"></div>"
             "</body></html>");
    auto box = page_->elementById("box");
    // While display is none the box centre has red 23, not the box's full red of 255.
    EXPECT_EQ(draw().at(20, 20).red, 23);
    box.addClass("shown");
    EXPECT_EQ(draw().at(20, 20).red, 255);
    EXPECT_EQ(box.box().width, 40);
    box.removeClass("shown");
    // Removing the class brings back the value seen before it was added.
    EXPECT_EQ(draw().at(20, 20).red, 23);
}

TEST_F(PageDocumentTest, RoundedCornersHaveASoftEdge) {
    // A 100 pixel square with a 50 pixel radius is a circle centred at (60, 60).
    loadHtml("<html><body style=\"margin:0\"><div id=\"round\" style=\"position:absolute; left:10px; top:10px;"
             " width:100px; height:100px; border-radius:50px; background-color:#ffffff\"></div></body></html>");
    const Frame frame = draw();
    test::savePng(frame, "rounded_corner_software");
    EXPECT_EQ(frame.at(60, 60).red, 255);
    // The point (12, 12) is about 68 pixels from the centre, beyond the 50 pixel radius.
    EXPECT_EQ(frame.at(12, 12).red, 23) << "outside the circle";
    // Along the edge some pixels are partly covered: neither background nor full white.
    int partial = 0;
    // Row 30 crosses the circle's left edge: at that row the circle spans x from about 20 to 100.
    for (int x = 10; x < 60; ++x) {
        const int red = frame.at(x, 30).red;
        // Red strictly between 40 and 240 is neither the background nor full white, so that pixel
        // is partly covered.
        if (red > 40 && red < 240) {
            ++partial;
        }
    }
    EXPECT_GE(partial, 1);
}

// The main loop can skip drawing while the page has nothing new to show.
TEST_F(PageDocumentTest, NeedsRenderOnlyAfterAChange) {
    loadHtml("<html><body><div id=\"box\">x</div><input id=\"field\"></body></html>");
    auto box = page_->elementById("box");
    // Width is set and drawn once, so the identical set below has nothing to change.
    box.setProperty("width", "40px");
    draw();
    EXPECT_FALSE(page_->needsRender());
    box.setText("x");
    box.setProperty("width", "40px");
    EXPECT_FALSE(page_->needsRender()) << "setting what is already there changes nothing";

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    const Case cases[] = {
        {"text", [&] { box.setText("y"); }},
        {"class", [&] { box.addClass("on"); }},
        {"inline style", [&] { box.setProperty("width", "60px"); }},
        {"input value", [&] { page_->elementById("field").setValue("1"); }},
    };
    // Each kind of change must raise needsRender, and a draw must clear it again before the next
    // case runs.
    for (const Case& c : cases) {
        // The trace names the failing case in any message.
        SCOPED_TRACE(c.name);
        c.change();
        EXPECT_TRUE(page_->needsRender());
        draw();
        EXPECT_FALSE(page_->needsRender());
    }
}

TEST_F(PageDocumentTest, ChangesBesideThePageDoNotWidenTheRedraw) {
    // A strip of slides waiting beside the page changes together with a small text on it: only the
    // text's neighbourhood is drawn again, not everything between the two.
    loadHtml("<html><body style=\"margin:0\"><div style=\"position:absolute; left:0; top:30px; width:10000px;"
             " height:20px\"><div id=\"beside\" style=\"margin-left:5000px\">one</div></div>"
             "<div id=\"on\" style=\"position:absolute; left:400px; top:600px\">one</div></body></html>");
    draw();
    const auto settled = page_->statistics();
    // Both texts change in the same update. The beside text lies 5000 pixels to the right, inside
    // the 10000 pixel strip.
    page_->elementById("beside").setText("two words");
    page_->elementById("on").setText("two words");
    draw();
    // Exactly one partial draw must happen, and its rectangle is read back from the statistics.
    ASSERT_EQ(page_->statistics().partialDraws, settled.partialDraws + 1);
    const ElementBox redrawn = page_->statistics().lastPartialDraw;
    // The redrawn rectangle starts within 10 pixels of the on element at (400, 600) and is at most
    // 200 wide, so it did not stretch toward x 5000.
    EXPECT_GE(redrawn.y, 590);
    EXPECT_GE(redrawn.x, 390);
    EXPECT_LE(redrawn.width, 200);
}

}  // namespace
}  // namespace quenra::ui::document
