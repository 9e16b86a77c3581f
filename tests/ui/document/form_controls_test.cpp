/*
 * Drives the software-rendered main page with its configuration dialog open and checks text inputs
 * and select lists. Most input goes through SDL's own queue: helpers push text, key and mouse
 * events, and pump hands each one to page_->handleEvent as the main loop does. One test instead
 * calls pointerDown and pointerUp directly to learn which receiver took each press. Element boxes
 * come from the last draw, so the page is drawn before clicks are aimed, and frames are compared
 * with changedPixels and saved as PNG artefacts.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "page_fixture.h"

namespace quenra::ui::document {
namespace {

using test::Frame;

// Fixture with the helpers that push events and feed them to the page.
class FormControlsTest : public test::PageFixture {
protected:
    void SetUp() override {
        openSoftware();
        // An ASSERT inside openSoftware only leaves that helper, so SetUp must check for a fatal
        // failure itself before it uses the page.
        ASSERT_FALSE(HasFatalFailure());
        loadMainPage();
        // Opening the dialog by its class and drawing once lays out its controls, so box() has
        // real coordinates before any click is aimed.
        page_->elementById("config-modal").addClass("open");
        draw();
    }

    // Queues real SDL events and feeds what SDL delivers to the page, as the main loop does.
    void pushText(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // The event names the page's window so SDL delivers it to that window.
        event.text.windowID = SDL_GetWindowID(window_->window());
        // Copying one byte less than the field leaves its last byte at the zero from event{}, so
        // the text is always terminated.
        std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    void pushKey(SDL_Keycode key) {
        // Each key is a press followed by a release, as a real keystroke arrives.
        for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event event{};
            event.type = type;
            event.key.windowID = SDL_GetWindowID(window_->window());
            event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.sym = key;
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
    }
    void pushClick(int x, int y) {
        // The pointer first moves to the spot, so the press lands where a real click's preceding
        // motion would have left it.
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = x;
        motion.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&motion), 1);
        for (const Uint32 type : {SDL_MOUSEBUTTONDOWN, SDL_MOUSEBUTTONUP}) {
            SDL_Event event{};
            event.type = type;
            event.button.button = SDL_BUTTON_LEFT;
            event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
            event.button.x = x;
            event.button.y = y;
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
    }
    void clickCentre(const char* id) {
        const ElementBox box = page_->elementById(id).box();
        // A zero width means the element is hidden or not laid out, and a click at its centre
        // would hit something else.
        ASSERT_GT(box.width, 0) << id;
        // Aims at the box centre: a box at x 100 with width 200 is clicked at x 200.
        pushClick(box.x + box.width / 2, box.y + box.height / 2);
        pump();
    }
    void pump() {
        SDL_Event event;
        // Drains the whole queue, so everything pushed since the last pump reaches the page in
        // order.
        while (SDL_PollEvent(&event)) {
            page_->handleEvent(event);
        }
    }
};

TEST_F(FormControlsTest, TypingIntoATextInput) {
    page_->elementById("config-custom-row").addClass("visible");
    draw();
    auto width = page_->elementById("config-custom-width");
    clickCentre("config-custom-width");
    EXPECT_EQ(page_->focusedElement(), width);

    pushText("16");
    pushText("0");
    pushText("0");
    pump();
    EXPECT_EQ(width.value(), "1600");
    pushText("789");  // maxlength 5 keeps only the 7
    pump();
    EXPECT_EQ(width.value(), "16007");
    const Frame typed = draw();
    test::savePng(typed, "text_input_software");

    // Backspace removes the last character of "16007", giving "1600".
    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "1600");
    pushKey(SDLK_HOME);
    // Home puts the caret at the start and Delete removes the "1" after it, leaving "600".
    pushKey(SDLK_DELETE);
    pump();
    EXPECT_EQ(width.value(), "600");
    // Right moves the caret past the "6", so "4" goes in between: "6400".
    pushKey(SDLK_RIGHT);
    pushText("4");
    pump();
    EXPECT_EQ(width.value(), "6400");
    // End then Left puts the caret before the last "0"; Backspace removes the "0" before the
    // caret, giving "640".
    pushKey(SDLK_END);
    pushKey(SDLK_LEFT);
    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "640");
    // Left at the start stays there and Backspace at the start removes nothing.
    pushKey(SDLK_HOME);
    pushKey(SDLK_LEFT);  // stays at the start
    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "640");

    // The value is drawn in the input.
    const Frame edited = draw();
    // More than 10 changed pixels inside the input's box shows the edited text was drawn.
    EXPECT_GT(test::changedPixels(typed, edited, width.box().x, width.box().y, width.box().width, width.box().height),
              10);

    // Focus moves to the other input, and text goes there.
    auto height = page_->elementById("config-custom-height");
    clickCentre("config-custom-height");
    EXPECT_EQ(page_->focusedElement(), height);
    pushText("480");
    pump();
    EXPECT_EQ(height.value(), "480");
    EXPECT_EQ(width.value(), "640");

    // A click elsewhere ends the focus; typing then changes nothing.
    clickCentre("config-title");
    EXPECT_FALSE(page_->focusedElement().valid());
    pushText("9");
    pump();
    EXPECT_EQ(height.value(), "480");
}

TEST_F(FormControlsTest, ValueSetByCodeIsShownAndEditable) {
    page_->elementById("config-custom-row").addClass("visible");
    auto width = page_->elementById("config-custom-width");
    width.setValue("1000");
    EXPECT_EQ(width.value(), "1000");
    clickCentre("config-custom-width");
    pushKey(SDLK_BACKSPACE);
    pump();
    // The click leaves the caret at the end of the code-set "1000", so Backspace gives "100".
    EXPECT_EQ(width.value(), "100");
    // Control characters and invalid UTF-8 are not text.
    EXPECT_TRUE(page_->textInput("\t\x01"));
    EXPECT_FALSE(page_->textInput("\xff"));
    EXPECT_EQ(width.value(), "100");
}

TEST_F(FormControlsTest, SelectChangesItsValueByClick) {
    auto windowed = page_->elementById("config-windowed");
    // The select starts at value "1"; choosing its second option must give "0".
    EXPECT_EQ(windowed.value(), "1");
    const Frame closed = draw();
    clickCentre("config-windowed");
    EXPECT_EQ(page_->openSelect(), windowed);
    const Frame open = draw();
    test::savePng(open, "select_open_software");
    const ElementBox box = windowed.box();
    // Over 200 changed pixels in the 60 rows under the select shows the open list.
    EXPECT_GT(test::changedPixels(closed, open, box.x, box.y + box.height, box.width, 60), 200) << "the list shows";

    // The list lies under the select: border 1, padding 4, then one 28-pixel row per option.
    const int secondOption = box.y + box.height + 2 + 1 + 4 + 28 + 14;
    pushClick(box.x + 30, secondOption);
    pump();
    EXPECT_EQ(windowed.value(), "0");
    EXPECT_FALSE(page_->openSelect().valid());
    const Frame chosen = draw();
    test::savePng(chosen, "select_chosen_software");
    EXPECT_GT(test::changedPixels(closed, chosen, box.x, box.y, box.width, box.height), 20) << "label changed";
    // Not one pixel may differ below the select once the list has closed.
    EXPECT_EQ(test::changedPixels(closed, chosen, box.x, box.y + box.height + 4, box.width, 50), 0)
        << "the list is gone";

    // Opening and clicking outside closes without a change.
    clickCentre("config-windowed");
    EXPECT_TRUE(page_->openSelect().valid());
    clickCentre("config-title");
    EXPECT_FALSE(page_->openSelect().valid());
    EXPECT_EQ(windowed.value(), "0");
}

// Each left press is hit-tested once and reaches exactly one receiver; the caller learns which.
TEST_F(FormControlsTest, EachPressReachesOneReceiver) {
    page_->elementById("config-custom-row").addClass("visible");
    draw();
    auto resolution = page_->elementById("config-resolution");
    auto title = page_->elementById("config-title");
    auto width = page_->elementById("config-custom-width");
    const ElementBox select = resolution.box();
    // The list begins 2 pixels below the select.
    const int listTop = select.y + select.height + 2;  // border 1, padding 4, then 28-pixel rows
    const auto centre = [](const ElementBox& box) { return std::pair{box.x + box.width / 2, box.y + box.height / 2}; };
    // Calls the page's press handling directly and draws after each press, so the next box() reads
    // fresh positions.
    const auto press = [this](std::pair<int, int> at, int button = SDL_BUTTON_LEFT) {
        const PointerPress answer = page_->pointerDown(at.first, at.second, button);
        page_->pointerUp(at.first, at.second, button);
        draw();
        return answer;
    };

    PointerPress answer = press(centre(title.box()));
    EXPECT_EQ(answer.receiver, PressReceiver::Element);
    EXPECT_EQ(answer.element, title);

    // A right press reaches nothing and does not open the list.
    answer = press(centre(select), SDL_BUTTON_RIGHT);
    EXPECT_EQ(answer.receiver, PressReceiver::Nothing);
    EXPECT_FALSE(page_->openSelect().valid());

    answer = press(centre(select));
    EXPECT_EQ(answer.receiver, PressReceiver::Select);
    EXPECT_EQ(answer.element, resolution);
    ASSERT_EQ(page_->openSelect(), resolution);

    // The list covers the custom row: a press on a row chooses and closes it, and does not reach
    // the input below.
    const auto overInput = centre(width.box());
    // Turns the input's centre into a list row index by taking off the list top, border 1 and
    // padding 4 and dividing by 28: 65 pixels below the list top gives row 2.
    const int row = (overInput.second - listTop - 1 - 4) / 28;
    ASSERT_GE(row, 0);
    // The resolution list has eight options, so row 8 or more would lie below it.
    ASSERT_LT(row, 8) << "the input lies under the list";
    answer = press(overInput);
    EXPECT_EQ(answer.receiver, PressReceiver::OptionList);
    EXPECT_FALSE(page_->openSelect().valid());
    EXPECT_FALSE(page_->focusedElement().valid());
    // These values must follow the options' order in the page, since the row index picks the
    // expected one.
    const std::vector<std::string> values = {"800x600",  "1024x768",  "1280x720",  "1366x768",
                                             "1600x900", "1600x1024", "1920x1080", "custom"};
    EXPECT_EQ(resolution.value(), values[row]);

    // With the list closed the same point is the input's.
    answer = press(overInput);
    EXPECT_EQ(answer.receiver, PressReceiver::TextInput);
    EXPECT_EQ(answer.element, width);
    EXPECT_EQ(page_->focusedElement(), width);

    // A press outside an open list closes it and goes on to what it landed on.
    press(centre(select));
    ASSERT_TRUE(page_->openSelect().valid());
    // The press closes the list and still reaches the title, and also clears the focus the input
    // had.
    answer = press(centre(title.box()));
    EXPECT_EQ(answer.receiver, PressReceiver::Element);
    EXPECT_EQ(answer.element, title);
    EXPECT_FALSE(page_->openSelect().valid());
    EXPECT_FALSE(page_->focusedElement().valid());
}

TEST_F(FormControlsTest, ListAndFocusTakenBackByCodeLeaveNothingDrawn) {
    page_->elementById("config-custom-row").addClass("visible");
    auto width = page_->elementById("config-custom-width");
    width.setValue("1000");
    // The pointer rests on the same spot whenever frames are compared, so hover looks match.
    page_->pointerMove(2, 2);
    const Frame rest = draw();

    clickCentre("config-resolution");
    ASSERT_TRUE(page_->openSelect().valid());
    // Closing by code must remove the list from the drawing without any event.
    page_->closeOptionList();
    EXPECT_FALSE(page_->openSelect().valid());
    page_->pointerMove(2, 2);
    EXPECT_EQ(test::changedPixels(rest, draw(), 0, 0, rest.width, rest.height), 0) << "the list is gone";

    clickCentre("config-custom-width");
    ASSERT_EQ(page_->focusedElement(), width);
    page_->clearFocus();
    EXPECT_FALSE(page_->focusedElement().valid());
    // Without focus, text and keys are refused (false) and the value stays as set.
    EXPECT_FALSE(page_->textInput("5"));
    EXPECT_FALSE(page_->keyDown(SDLK_BACKSPACE));
    EXPECT_EQ(width.value(), "1000");
    page_->pointerMove(2, 2);
    EXPECT_EQ(test::changedPixels(rest, draw(), 0, 0, rest.width, rest.height), 0) << "no caret, no focus look";
}

TEST_F(FormControlsTest, SelectValueSetByCode) {
    auto resolution = page_->elementById("config-resolution");
    resolution.setValue("custom");
    EXPECT_EQ(resolution.value(), "custom");
    resolution.setValue("1600x1024");
    EXPECT_EQ(resolution.value(), "1600x1024");
    // An unknown value is ignored and the select keeps its last valid choice.
    resolution.setValue("no-such-option");
    EXPECT_EQ(resolution.value(), "1600x1024");
    const Frame frame = draw();
    test::savePng(frame, "select_value_software");
}

}  // namespace
}  // namespace quenra::ui::document
