#include <gtest/gtest.h>

#include <cstring>

#include "page_fixture.h"

namespace quenra::ui::document {
namespace {

using test::Frame;

class FormControlsTest : public test::PageFixture {
protected:
    void SetUp() override {
        openSoftware();
        ASSERT_FALSE(HasFatalFailure());
        loadMainPage();
        page_->elementById("config-modal").addClass("open");
        draw();
    }

    // Queues real SDL events and feeds what SDL delivers to the page, as the main loop does.
    void pushText(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(window_->window());
        std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    void pushKey(SDL_Keycode key) {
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
        ASSERT_GT(box.width, 0) << id;
        pushClick(box.x + box.width / 2, box.y + box.height / 2);
        pump();
    }
    void pump() {
        SDL_Event event;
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

    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "1600");
    pushKey(SDLK_HOME);
    pushKey(SDLK_DELETE);
    pump();
    EXPECT_EQ(width.value(), "600");
    pushKey(SDLK_RIGHT);
    pushText("4");
    pump();
    EXPECT_EQ(width.value(), "6400");
    pushKey(SDLK_END);
    pushKey(SDLK_LEFT);
    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "640");
    pushKey(SDLK_HOME);
    pushKey(SDLK_LEFT);  // stays at the start
    pushKey(SDLK_BACKSPACE);
    pump();
    EXPECT_EQ(width.value(), "640");

    // The value is drawn in the input.
    const Frame edited = draw();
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
    EXPECT_EQ(width.value(), "100");
    // Control characters and invalid UTF-8 are not text.
    EXPECT_TRUE(page_->textInput("\t\x01"));
    EXPECT_FALSE(page_->textInput("\xff"));
    EXPECT_EQ(width.value(), "100");
}

TEST_F(FormControlsTest, SelectChangesItsValueByClick) {
    auto windowed = page_->elementById("config-windowed");
    EXPECT_EQ(windowed.value(), "1");
    const Frame closed = draw();
    clickCentre("config-windowed");
    EXPECT_EQ(page_->openSelect(), windowed);
    const Frame open = draw();
    test::savePng(open, "select_open_software");
    const ElementBox box = windowed.box();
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
    EXPECT_EQ(test::changedPixels(closed, chosen, box.x, box.y + box.height + 4, box.width, 50), 0)
        << "the list is gone";

    // Opening and clicking outside closes without a change.
    clickCentre("config-windowed");
    EXPECT_TRUE(page_->openSelect().valid());
    clickCentre("config-title");
    EXPECT_FALSE(page_->openSelect().valid());
    EXPECT_EQ(windowed.value(), "0");
}

TEST_F(FormControlsTest, SelectValueSetByCode) {
    auto resolution = page_->elementById("config-resolution");
    resolution.setValue("custom");
    EXPECT_EQ(resolution.value(), "custom");
    resolution.setValue("1600x1024");
    EXPECT_EQ(resolution.value(), "1600x1024");
    resolution.setValue("no-such-option");
    EXPECT_EQ(resolution.value(), "1600x1024");
    const Frame frame = draw();
    test::savePng(frame, "select_value_software");
}

}  // namespace
}  // namespace quenra::ui::document
