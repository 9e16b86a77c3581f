/*
 * Drives the patcher's settings dialog through PatcherUiFixture the way a user would. Each test
 * writes the game's settings file with test::writeText, starts the UI, opens the dialog with the
 * option button, and then clicks, types, presses keys or drags the pointer. Results are read three
 * ways: the form's element values and classes, the game file read back through
 * game::readGameSettings or as raw text, and the download limit held by downloads_ and by
 * patcherSettingsFile_. ui_->page() reports the open list and the focused element, which several
 * tests use to show a press reached only the control it was meant for.
 */
#include <cstdio>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "game/game_settings.h"
#include "ui/patcher_settings.h"
#include "ui/ui_fixture.h"

namespace quenra::game {

// Failures show the fields, not the bytes.
void PrintTo(const GameSettings& settings, std::ostream* out) {
    *out << settings.width << "x" << settings.height << " windowed " << settings.windowed << " font "
         << settings.fontName << " big " << settings.bigFont << " music " << settings.musicVolume << " voice "
         << settings.voiceVolume;
}

}  // namespace quenra::game

namespace quenra::ui {
namespace {

using test::PatcherUiFixture;

// The same text is shown for a width or height outside the range and for a width that is not a
// plain number.
constexpr const char* kRangeText = "Custom resolution must be between 800x600 and 16384x16384.";

// The file uses tab-separated KEY value lines and adds a comment and a CAMERA line the dialog has
// no field for, so tests can check that foreign lines survive a save. With the defaults, music
// "0.250" shows as 25 and voice 2 as "2 / 5".
std::string settingsText(int width, int height, const std::string& music = "0.250", int voice = 2) {
    return "# kept comment\nWIDTH\t\t\t\t" + std::to_string(width) + "\nHEIGHT\t\t\t\t" + std::to_string(height) +
           "\nWINDOWED\t\t\t\t0\nFONT_NAME\t\t\t\t1\nBIG_FONT\t\t\t\t1\nMUSIC_VOLUME\t\t\t\t" + music +
           "\nVOICE_VOLUME\t\t\t\t" + std::to_string(voice) + "\nCAMERA\t\t\t\t3\n";
}

class SettingsDialogTest : public PatcherUiFixture {
protected:
    // The game file is written before the UI starts, so the first openDialog sees these contents.
    void startWithFile(const std::string& content) {
        test::writeText(settingsFile(), content);
        start();
    }
    // Both the UI's flag and the modal's "open" class must agree that the dialog is up.
    void openDialog() {
        click("option-button");
        ASSERT_TRUE(ui_->settingsOpen());
        ASSERT_TRUE(element("config-modal").hasClass("open"));
    }
    bool customRowVisible() { return element("config-custom-row").hasClass("visible"); }
    // The result is what the dialog last wrote to the game file; value() assumes the file reads
    // back.
    game::GameSettings saved() { return game::readGameSettings(settingsFile()).value(); }

    // Every value the dialog's form holds, by element id.
    std::map<std::string, std::string> formValues() {
        std::map<std::string, std::string> values;
        for (const char* id : {"config-resolution", "config-custom-width", "config-custom-height", "config-windowed",
                               "config-font", "config-big-font", "config-music", "config-sound"}) {
            values[id] = element(id).value();
        }
        return values;
    }

    // Opens a select's list and clicks its option `index` (border 1, padding 4, 28-pixel rows).
    void chooseOption(const char* selectId, int index) {
        // Example: index 3 clicks box.y + box.height + 7 + 98, the middle of the fourth 28-pixel
        // row; the +14 is half a row.
        auto select = element(selectId);
        click(selectId);
        // Checking that this select's list is open first means the click below lands in its list
        // rather than on what lies under it.
        ASSERT_EQ(ui_->page()->openSelect(), select);
        const auto box = select.box();
        clickAt(box.x + 30, box.y + box.height + 2 + 1 + 4 + 28 * index + 14);
    }

    // A point on a slider's track at `fraction` of its width (may lie outside the track).
    std::pair<int, int> trackPoint(const char* slider, double fraction) {
        // frame() runs before the box is read, so the track's layout is current. A fraction below
        // 0 or above 1 gives a point past the track's ends, which the drag test uses to show
        // clamping.
        frame();
        const auto box = element(std::string(slider) + "-track").box();
        return {box.x + static_cast<int>(fraction * box.width), box.y + box.height / 2};
    }
};

// 1600x1024 is a preset, so the list shows it and the custom row stays hidden, while the hidden
// custom inputs still carry the size.
TEST_F(SettingsDialogTest, PresetSizeOpensOnThePreset) {
    startWithFile(settingsText(1600, 1024));
    openDialog();

    EXPECT_EQ(element("config-resolution").value(), "1600x1024");
    EXPECT_FALSE(customRowVisible());
    EXPECT_EQ(element("config-custom-width").value(), "1600");
    EXPECT_EQ(element("config-custom-height").value(), "1024");
    EXPECT_EQ(element("config-windowed").value(), "0");
    EXPECT_EQ(element("config-font").value(), "1");
    EXPECT_EQ(element("config-big-font").value(), "1");
    EXPECT_EQ(element("config-music").value(), "25");
    EXPECT_EQ(element("config-sound").value(), "2");
    EXPECT_EQ(element("config-sound-value").text(), "2 / 5");
    screenshot("patcher_ui_settings_dialog");
}

// 1000x700 matches no preset, so the list shows "custom" and the row is shown and given a width.
TEST_F(SettingsDialogTest, OtherSizeOpensOnCustomWithTheRowShown) {
    startWithFile(settingsText(1000, 700));
    openDialog();

    EXPECT_EQ(element("config-resolution").value(), "custom");
    EXPECT_TRUE(customRowVisible());
    EXPECT_GT(element("config-custom-width").box().width, 0) << "the row is laid out";
    EXPECT_EQ(element("config-custom-width").value(), "1000");
    EXPECT_EQ(element("config-custom-height").value(), "700");
}

// With no game file the form shows defaults (1600x1024, windowed, music 0, sound 1), and saving
// creates a file equal to GameSettings{}.
TEST_F(SettingsDialogTest, MissingFileOpensWithDefaultsAndSavingCreatesIt) {
    start();
    openDialog();
    EXPECT_EQ(element("config-resolution").value(), "1600x1024");
    EXPECT_EQ(element("config-windowed").value(), "1");
    EXPECT_EQ(element("config-music").value(), "0");
    EXPECT_EQ(element("config-sound").value(), "1");
    click("config-save");
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_EQ(saved(), game::GameSettings{});
}

// 799 is one below the smallest width: the save is refused, the dialog stays open and the file
// keeps every byte.
TEST_F(SettingsDialogTest, CustomSizeBelowTheRangeIsRefusedAndNothingWritten) {
    const std::string original = settingsText(1000, 700);
    startWithFile(original);
    openDialog();
    typeInto("config-custom-width", "799");
    EXPECT_EQ(element("config-custom-width").value(), "799");
    click("config-save");

    EXPECT_EQ(element("config-message").text(), kRangeText);
    EXPECT_TRUE(ui_->settingsOpen());
    EXPECT_EQ(test::readText(settingsFile()), original);

    // Cancel closes without writing and clears the message.
    click("config-cancel");
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_EQ(element("config-message").text(), "");
    EXPECT_EQ(test::readText(settingsFile()), original);
}

// 16384 is the largest size and is accepted. rfind with position 0 can match only at the start, so
// it checks that the kept comment is still the first line; the CAMERA line must also survive.
TEST_F(SettingsDialogTest, LargestCustomSizeIsSavedKeepingForeignLines) {
    startWithFile(settingsText(1000, 700));
    openDialog();
    typeInto("config-custom-width", "16384");
    typeInto("config-custom-height", "16384");
    click("config-save");

    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_FALSE(element("config-modal").hasClass("open"));
    const auto values = saved();
    EXPECT_EQ(values.width, 16384);
    EXPECT_EQ(values.height, 16384);
    EXPECT_FALSE(values.windowed);
    EXPECT_EQ(values.fontName, 1);
    const std::string text = test::readText(settingsFile());
    EXPECT_EQ(text.rfind("# kept comment\n", 0), 0u);
    EXPECT_NE(text.find("CAMERA\t\t\t\t3\n"), std::string::npos);
}

// "+800" and "800x" are refused with the range text even though 800 is in range, while " 800 " is
// trimmed and saved as 800. Each refusal closes the dialog with config-close so the next case
// opens it fresh. The accepted case comes last, since its save already closes the dialog.
TEST_F(SettingsDialogTest, CustomWidthMustBeAPlainNumber) {
    struct Case {
        const char* typed;
        bool accepted;
    };
    startWithFile(settingsText(1000, 700));
    for (const Case& c : {Case{"+800", false}, Case{"800x", false}, Case{" 800 ", true}}) {
        SCOPED_TRACE(c.typed);
        openDialog();
        typeInto("config-custom-width", c.typed);
        ASSERT_EQ(element("config-custom-width").value(), c.typed);
        click("config-save");
        EXPECT_EQ(ui_->settingsOpen(), !c.accepted);
        if (c.accepted) {
            EXPECT_EQ(saved().width, 800);
        } else {
            EXPECT_EQ(element("config-message").text(), kRangeText);
            // After a refusal the file still holds the width of 1000 that it was started with.
            EXPECT_EQ(saved().width, 1000);
            click("config-close");
        }
    }
}

// 1600x900 is a preset, so the row starts hidden; picking "custom" from the list is what shows it.
TEST_F(SettingsDialogTest, ChoosingCustomInTheListShowsTheRow) {
    startWithFile(settingsText(1600, 900));
    openDialog();
    EXPECT_EQ(element("config-resolution").value(), "1600x900");
    EXPECT_FALSE(customRowVisible());

    auto resolution = element("config-resolution");
    click("config-resolution");
    ASSERT_EQ(ui_->page()->openSelect(), resolution);
    // The list lies under the select: border 1, padding 4, then one 28-pixel row per option;
    // "custom" is the eighth.
    const auto box = resolution.box();
    // Example: the eighth option's middle is 28 * 7 + 14 = 210 pixels below the list's first row.
    clickAt(box.x + 30, box.y + box.height + 2 + 1 + 4 + 28 * 7 + 14);
    EXPECT_EQ(resolution.value(), "custom");
    // The row's class is checked only after a frame.
    frame();
    EXPECT_TRUE(customRowVisible());
}

// Every list of the dialog opens over other controls (inputs, the other lists, the sliders). A
// choice must change that list only: the press that picks an option reaches nothing under it.
TEST_F(SettingsDialogTest, ChoosingAnOptionChangesThatListOnly) {
    using Apply = std::function<void(game::GameSettings&, const std::string& value)>;
    // apply gives the change a choice should make to the file's settings. "custom" changes
    // nothing, since the width and height stay 1000x700.
    struct Case {
        const char* select;
        std::vector<std::string> values;  // in list order
        Apply apply;
    };
    const Case cases[] = {
        {"config-resolution",
         {"800x600", "1024x768", "1280x720", "1366x768", "1600x900", "1600x1024", "1920x1080", "custom"},
         [](game::GameSettings& settings, const std::string& value) {
             if (value != "custom") {
                 ASSERT_EQ(std::sscanf(value.c_str(), "%dx%d", &settings.width, &settings.height), 2);
             }
         }},
        {"config-windowed", {"1", "0"}, [](game::GameSettings& s, const std::string& v) { s.windowed = v == "1"; }},
        {"config-font", {"0", "1"}, [](game::GameSettings& s, const std::string& v) { s.fontName = v == "1"; }},
        {"config-big-font", {"0", "1"}, [](game::GameSettings& s, const std::string& v) { s.bigFont = v == "1"; }},
    };
    // Custom 1000 x 700 shows the custom row; both volumes lie away from the ends of their tracks.
    const std::string original = settingsText(1000, 700, "0.800", 4);
    startWithFile(original);
    // These are the file's settings before any change, and every choice is compared against them
    // with only its own field altered.
    const game::GameSettings before = saved();
    for (const Case& c : cases) {
        for (std::size_t index = 0; index < c.values.size(); ++index) {
            SCOPED_TRACE(std::string(c.select) + " -> " + c.values[index]);
            // The file is rewritten before each choice so earlier saves do not carry into the next
            // case.
            test::writeText(settingsFile(), original);
            openDialog();
            // The expected form is the current one with only this select changed, so any other
            // field touched by the press fails the comparison.
            auto expectedForm = formValues();
            expectedForm[c.select] = c.values[index];

            chooseOption(c.select, static_cast<int>(index));
            EXPECT_EQ(formValues(), expectedForm);
            EXPECT_TRUE(ui_->settingsOpen());
            EXPECT_FALSE(ui_->page()->openSelect().valid());
            EXPECT_FALSE(ui_->page()->focusedElement().valid()) << "an input under the list took the press";

            game::GameSettings expected = before;
            c.apply(expected, c.values[index]);
            click("config-save");
            EXPECT_FALSE(ui_->settingsOpen());
            EXPECT_EQ(saved(), expected);
        }
    }
}

// Each way of closing is tried with each engaged control, 5 × 2 = 10 runs. After each, no list is
// open and nothing is focused, typing on the main page does not reach the hidden width field, and
// the screen matches a frame taken before the dialog was ever opened.
TEST_F(SettingsDialogTest, LeavingTheDialogLeavesNoControlEngaged) {
    using Action = std::function<void()>;
    struct Way {
        const char* name;
        Action close;
    };
    const Way ways[] = {
        // Escape takes an open list away first, the dialog with a second press.
        {"Escape",
         [this] {
             // The state is read before the key: with a list open, the first Escape closes only
             // the list, so a second is needed for the dialog.
             const bool listOpen = ui_->page()->openSelect().valid();
             pushKey(SDLK_ESCAPE);
             pump();
             if (!listOpen) return;
             EXPECT_TRUE(ui_->settingsOpen());
             EXPECT_FALSE(ui_->page()->openSelect().valid());
             pushKey(SDLK_ESCAPE);
             pump();
         }},
        {"close button", [this] { click("config-close"); }},
        {"cancel button", [this] { click("config-cancel"); }},
        {"save button", [this] { click("config-save"); }},
        {"closeSettings",
         [this] {
             // closeSettings is called directly, with no input event, and frame() draws the
             // result.
             ui_->closeSettings();
             frame();
         }},
    };
    struct Engaged {
        const char* name;
        Action engage;
    };
    const Engaged engagedControls[] = {
        {"open list",
         [this] {
             click("config-resolution");
             ASSERT_TRUE(ui_->page()->openSelect().valid());
         }},
        {"focused input",
         [this] {
             click("config-custom-width");
             ASSERT_EQ(ui_->page()->focusedElement(), element("config-custom-width"));
         }},
    };
    startWithFile(settingsText(1000, 700));
    // A point on the page's background, where the pointer rests while frames are compared.
    constexpr int kRestX = 560;
    constexpr int kRestY = 6;
    // The baseline frame is taken with the pointer at rest and the dialog not yet opened.
    pushMotion(kRestX, kRestY);
    pump();
    const test::Frame untouched = readBack();

    for (const Way& way : ways) {
        for (const Engaged& engaged : engagedControls) {
            SCOPED_TRACE(std::string(engaged.name) + ", closed by " + way.name);
            openDialog();
            engaged.engage();
            // An ASSERT failing inside the engage lambda only leaves the lambda, so the run stops
            // here instead.
            ASSERT_FALSE(HasFatalFailure());
            way.close();
            ASSERT_FALSE(ui_->settingsOpen());
            EXPECT_FALSE(ui_->page()->openSelect().valid());
            EXPECT_FALSE(ui_->page()->focusedElement().valid());

            // Typing on the main page reaches no hidden field.
            pushText("7");
            pushKey(SDLK_BACKSPACE);
            pushKey(SDLK_HOME);
            pushText("3");
            pump();
            EXPECT_EQ(element("config-custom-width").value(), "1000");

            // Nothing of the dialog stays drawn: no list, no caret.
            pushMotion(kRestX, kRestY);
            pump();
            const test::Frame after = readBack();
            EXPECT_EQ(test::changedPixels(untouched, after, 0, 0, after.width, after.height), 0);
        }
    }
}

// The fill width is 220 × volume and the handle's left is 208 × volume, for example 0.5 gives
// 110px and 104px.
TEST_F(SettingsDialogTest, SliderVisualsFollowTheValues) {
    struct Case {
        const char* music;
        const char* fill;
        const char* handle;
        const char* text;
    };
    for (const Case& c : {Case{"0.5", "110px", "104px", "50%"}, Case{"0", "0px", "0px", "0%"},
                          Case{"1.0", "220px", "208px", "100%"}}) {
        SCOPED_TRACE(c.music);
        // The UI is taken down and started again so that each case is read from a freshly written
        // file.
        TearDown();
        startWithFile(settingsText(1600, 1024, c.music));
        openDialog();
        EXPECT_EQ(element("config-music-fill").property("width"), c.fill);
        EXPECT_EQ(element("config-music-handle").property("left"), c.handle);
        EXPECT_EQ(element("config-music-value").text(), c.text);
    }
}

// A press at the middle gives 50. Dragging to -0.4 of the width, left of the track, clamps at 0,
// and 1.6 clamps at 100 with the full 220px fill.
TEST_F(SettingsDialogTest, DraggingTheMusicSliderClampsToTheTrack) {
    startWithFile(settingsText(1600, 1024));
    openDialog();
    const auto [startX, y] = trackPoint("config-music", 0.5);
    pushMotion(startX, y);
    pushButton(SDL_MOUSEBUTTONDOWN, startX, y);
    pump();
    EXPECT_EQ(element("config-music").value(), "50");

    const auto [leftX, leftY] = trackPoint("config-music", -0.4);
    pushMotion(leftX, leftY);
    pump();
    EXPECT_EQ(element("config-music").value(), "0");
    EXPECT_EQ(element("config-music-value").text(), "0%");

    const auto [rightX, rightY] = trackPoint("config-music", 1.6);
    pushMotion(rightX, rightY);
    pump();
    EXPECT_EQ(element("config-music").value(), "100");
    EXPECT_EQ(element("config-music-fill").property("width"), "220px");

    // After the release, motion no longer moves the slider.
    pushButton(SDL_MOUSEBUTTONUP, rightX, rightY);
    pushMotion(leftX, leftY);
    pump();
    EXPECT_EQ(element("config-music").value(), "100");
}

TEST_F(SettingsDialogTest, SoundSliderSnapsToWholeSteps) {
    startWithFile(settingsText(1600, 1024));
    openDialog();
    // 0.57 of the track is 2.85 of the 5 steps, which snaps to 3; the fill is then 3/5 of 220 =
    // 132px.
    const auto [x, y] = trackPoint("config-sound", 0.57);  // 2.85 steps
    clickAt(x, y);
    EXPECT_EQ(element("config-sound").value(), "3");
    EXPECT_EQ(element("config-sound-value").text(), "3 / 5");
    EXPECT_EQ(element("config-sound-fill").property("width"), "132px");
    click("config-save");
    EXPECT_EQ(saved().voiceVolume, 3);
}

// 0.9 of the track gives 90 while the button is down. Escape then closes the dialog without
// writing, leaving the file as it was.
TEST_F(SettingsDialogTest, EscapeWhileDraggingClosesWithoutSaving) {
    const std::string original = settingsText(1600, 1024);
    startWithFile(original);
    openDialog();
    const auto [x, y] = trackPoint("config-music", 0.9);
    pushMotion(x, y);
    pushButton(SDL_MOUSEBUTTONDOWN, x, y);
    pump();
    EXPECT_EQ(element("config-music").value(), "90");
    pushKey(SDLK_ESCAPE);
    pump();
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_FALSE(element("config-modal").hasClass("open"));
    EXPECT_EQ(test::readText(settingsFile()), original);

    // The drag ended with the dialog: motion changes nothing, and reopening reloads the file.
    const auto [leftX, leftY] = trackPoint("config-music", 0.1);
    // The drag ended with the dialog, so this motion leaves 90, and reopening shows the file's 25
    // again.
    pushMotion(leftX, leftY);
    pump();
    EXPECT_EQ(element("config-music").value(), "90");
    pushButton(SDL_MOUSEBUTTONUP, leftX, leftY);
    pump();
    openDialog();
    EXPECT_EQ(element("config-music").value(), "25");
}

TEST_F(SettingsDialogTest, MusicPercentRoundTripsThroughTheFile) {
    startWithFile(settingsText(1600, 1024, "0.375"));
    openDialog();
    // 0.375 shows as 38, rounded to the nearest percent.
    EXPECT_EQ(element("config-music").value(), "38");

    // 87 of 235 pixels is 37 percent.
    frame();
    const auto track = element("config-music-track").box();
    clickAt(track.x + 87, track.y + track.height / 2);
    EXPECT_EQ(element("config-music").value(), "37");
    click("config-save");
    EXPECT_FALSE(ui_->settingsOpen());
    // The percent is saved as a fraction with three decimals: 37 is written as 0.370.
    EXPECT_NE(test::readText(settingsFile()).find("MUSIC_VOLUME\t\t\t\t0.370\n"), std::string::npos)
        << test::readText(settingsFile());
}

// A directory at the game file's path makes its save fail. The dialog stays open with the reason,
// the patcher's settings file is still written, exactly one ERROR line is logged, and the
// directory stays in place.
TEST_F(SettingsDialogTest, FailedSaveKeepsTheDialogOpenWithTheReason) {
    start();
    // A folder where the file should be: nothing can replace it.
    std::filesystem::create_directories(settingsFile());
    openDialog();
    test::LogCapture log;
    click("config-save");
    const auto errors = log.finish("ERROR");

    EXPECT_TRUE(ui_->settingsOpen());
    // The patcher's own settings do not depend on the game's file.
    EXPECT_EQ(element("config-message").text(),
              "Unable to save kolmar.cfg (the game may be running); the download limit was saved.");
    EXPECT_TRUE(std::filesystem::exists(patcherSettingsFile_));
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 checks that the error line starts with this prefix, which names the
    // file.
    EXPECT_EQ(errors[0].rfind("Could not save game configuration '" + settingsFile().string() + "': ", 0), 0u)
        << errors[0];
    EXPECT_TRUE(std::filesystem::is_directory(settingsFile()));
}

TEST_F(SettingsDialogTest, ARefusalGoesOnceTheFieldIsChanged) {
    start();
    openDialog();
    // setValue changes the fields without typing, and frame() lets the page react before Save.
    element("config-resolution").setValue("custom");
    element("config-custom-width").setValue("100");
    element("config-custom-height").setValue("100");
    frame();
    click("config-save");
    EXPECT_EQ(element("config-message").text(), "Custom resolution must be between 800x600 and 16384x16384.");
    frame();
    // A frame with no field changed keeps the message; it clears only after the width changes.
    EXPECT_FALSE(element("config-message").text().empty()) << "nothing changed yet";
    element("config-custom-width").setValue("1000");
    frame();
    EXPECT_EQ(element("config-message").text(), "");
    EXPECT_TRUE(ui_->settingsOpen());
}

TEST_F(SettingsDialogTest, VerifyButtonClosesTheDialogAndAsksForAFullVerificationOnce) {
    start();
    // No request exists before the button is pressed; after it, takeVerifyRequest gives true once
    // and then false.
    EXPECT_FALSE(ui_->takeVerifyRequest());
    openDialog();
    EXPECT_EQ(element("config-verify").text(), "Verify game files");
    click("config-verify");
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_TRUE(ui_->takeVerifyRequest());
    EXPECT_FALSE(ui_->takeVerifyRequest()) << "one press, one verification";
    EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "nothing was saved";
}

// The patcher's own section: the download limit goes to the patcher's settings file (never the
// game's) and to the running engine at once.
TEST_F(SettingsDialogTest, DownloadLimitStepIsStoredApartFromTheGameAndAppliedAtOnce) {
    startWithFile(settingsText(1600, 1024));
    openDialog();
    EXPECT_EQ(element("config-download-limit").value(), "0") << "no limit until one is chosen";
    EXPECT_FALSE(element("config-limit-custom-row").hasClass("visible"));

    // The choice is stored in bytes per second: "5" MB/s becomes 5,000,000 both in the running
    // engine and in the patcher's file.
    chooseOption("config-download-limit", 3);  // Off, 1, 2, 5 MB/s
    EXPECT_EQ(element("config-download-limit").value(), "5");
    click("config-save");

    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_EQ(downloads_->downloadLimit(), 5'000'000u);
    EXPECT_EQ(readPatcherSettings(patcherSettingsFile_).downloadLimit, 5'000'000u);
    const std::string gameFileAfter = test::readText(settingsFile());
    // The word "limit" must not appear anywhere in the game file's text, while the game's width
    // and height are kept.
    EXPECT_EQ(gameFileAfter.find("limit"), std::string::npos) << gameFileAfter;
    EXPECT_EQ(saved().width, 1600);
    EXPECT_EQ(saved().height, 1024);

    openDialog();
    // Option 0 is Off, so choosing it sets the engine and the patcher's file back to 0.
    EXPECT_EQ(element("config-download-limit").value(), "5") << "the dialog shows the limit in force";
    chooseOption("config-download-limit", 0);
    click("config-save");
    EXPECT_EQ(downloads_->downloadLimit(), 0u);
    EXPECT_EQ(readPatcherSettings(patcherSettingsFile_).downloadLimit, 0u);
}

TEST_F(SettingsDialogTest, UiScaleIsStoredAndHandedToTheWindowOnlyWhenItChanged) {
    startWithFile(settingsText(1600, 1024));
    openDialog();
    EXPECT_EQ(element("config-ui-scale").value(), "0") << "Automatic until one is chosen";
    // The chosen 150 is stored and handed over once through takeUiScaleRequest, which then gives
    // nullopt.
    chooseOption("config-ui-scale", 3);  // Automatic, 100, 125, 150%
    click("config-save");
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_EQ(readPatcherSettings(patcherSettingsFile_).uiScalePercent, 150);
    EXPECT_EQ(ui_->takeUiScaleRequest(), 150);
    EXPECT_EQ(ui_->takeUiScaleRequest(), std::nullopt) << "handed over once";

    openDialog();
    EXPECT_EQ(element("config-ui-scale").value(), "150");
    // Saving the unchanged 150 hands nothing over, while switching to Automatic hands over 0,
    // since that differs from the 150 in force.
    click("config-save");
    EXPECT_EQ(ui_->takeUiScaleRequest(), std::nullopt) << "saving the same scale resizes nothing";
    openDialog();
    chooseOption("config-ui-scale", 0);
    click("config-save");
    EXPECT_EQ(readPatcherSettings(patcherSettingsFile_).uiScalePercent, 0);
    EXPECT_EQ(ui_->takeUiScaleRequest(), 0);
}

TEST_F(SettingsDialogTest, CustomDownloadLimitIsTypedInMegabytesPerSecond) {
    start();
    openDialog();
    // Option 7 is the custom entry, and its row shows after a frame.
    chooseOption("config-download-limit", 7);
    frame();
    EXPECT_TRUE(element("config-limit-custom-row").hasClass("visible"));
    // A comma is taken as a decimal point: "2,5" is 2.5 MB/s, 2,500,000 bytes per second, and on
    // reopening it shows as "2.5".
    typeInto("config-limit-custom", "2,5");
    click("config-save");
    EXPECT_FALSE(ui_->settingsOpen());
    EXPECT_EQ(downloads_->downloadLimit(), 2'500'000u);
    EXPECT_EQ(readPatcherSettings(patcherSettingsFile_).downloadLimit, 2'500'000u);

    openDialog();
    EXPECT_EQ(element("config-download-limit").value(), "custom");
    EXPECT_EQ(element("config-limit-custom").value(), "2.5");
    EXPECT_TRUE(element("config-limit-custom-row").hasClass("visible"));
}

TEST_F(SettingsDialogTest, UnusableCustomLimitSavesNothing) {
    start();
    // 0 and 0.05 are below 0.1 and 1001 is above 1000; "abc", "" and "1.2.3" are not numbers. Each
    // is refused: the limit stays 0, and neither the patcher's file nor the game file is written.
    for (const char* typed : {"0", "0.05", "1001", "abc", "", "1.2.3"}) {
        openDialog();
        chooseOption("config-download-limit", 7);
        typeInto("config-limit-custom", typed);
        click("config-save");
        EXPECT_TRUE(ui_->settingsOpen()) << typed;
        EXPECT_EQ(element("config-message").text(), "Download limit must be between 0.1 and 1000 MB/s.") << typed;
        EXPECT_EQ(downloads_->downloadLimit(), 0u) << typed;
        EXPECT_FALSE(std::filesystem::exists(patcherSettingsFile_)) << typed;
        EXPECT_FALSE(std::filesystem::exists(settingsFile())) << "the game's file waits too: " << typed;
        click("config-cancel");
    }
}

TEST_F(SettingsDialogTest, CancelKeepsTheLimitInForce) {
    start();
    // The limit is set on the engine directly and no patcher file exists, so the dialog's "10"
    // comes from the limit in force.
    downloads_->setDownloadLimit(10'000'000);
    openDialog();
    EXPECT_EQ(element("config-download-limit").value(), "10");
    chooseOption("config-download-limit", 6);
    // Cancel after choosing option 6 leaves 10,000,000 and writes no file.
    click("config-cancel");
    EXPECT_EQ(downloads_->downloadLimit(), 10'000'000u);
    EXPECT_FALSE(std::filesystem::exists(patcherSettingsFile_));
}

TEST_F(SettingsDialogTest, UnwritablePatcherSettingsStillLimitThisSession) {
    start();
    // A file where the settings folder should be: the patcher's file cannot be written.
    test::writeText(patcherSettingsFile_.parent_path(), "not a folder");
    openDialog();
    chooseOption("config-download-limit", 1);
    test::LogCapture log;
    click("config-save");
    const auto errors = log.finish("ERROR");
    EXPECT_TRUE(ui_->settingsOpen());
    EXPECT_EQ(element("config-message").text(),
              "Unable to save the patcher settings. The limit applies until the patcher closes.");
    // Option 1, 1 MB/s, still reaches the engine as 1,000,000 although the save failed; the dialog
    // stays open with the reason and exactly one ERROR line is logged.
    EXPECT_EQ(downloads_->downloadLimit(), 1'000'000u);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].rfind("Could not save the patcher settings '" + patcherSettingsFile_.string() + "': ", 0), 0u)
        << errors[0];
    screenshot("settings_dialog_download_limit");
}

}  // namespace
}  // namespace quenra::ui
