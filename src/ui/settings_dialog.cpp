// The settings dialog: the game client's own settings file (resolution presets or a custom size,
// window mode, font, text size and two home-made volume sliders) and, apart from it, the patcher's
// own settings (the download limit).
#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "diag/log.h"
#include "game/game_settings.h"
#include "remote/config_store.h"
#include "patch/download_manager.h"
#include "platform/paths.h"
#include "ui/document/page_document.h"
#include "ui/download_limit_choice.h"
#include "ui/ui_scale_choice.h"
#include "ui/localization.h"
#include "ui/patcher_settings.h"
#include "ui/patcher_ui.h"
#include "ui/slider_control.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

// The resolution list's presets. openSettings matches the game file's size against them, and
// saveSettings parses the chosen "WxH" entry back.
constexpr std::array<std::pair<int, int>, 7> kResolutionPresets = {{
    {800, 600}, {1024, 768}, {1280, 720}, {1366, 768}, {1600, 900}, {1600, 1024}, {1920, 1080},
}};

// A missing element or text that does not parse as a decimal int reads as 0; callers clamp the
// result into their own ranges.
int valueOf(document::ElementRef element) {
    return element ? util::parseDecimalInt32(element.value()).value_or(0) : 0;
}

// The dialog's two volume sliders, music first.
const std::array<SliderControl, 2>& volumeSliders() {
    // Built once on the first call and shared by every method, with music (0 to 100, shown as a
    // percent) first and sound (0 to 5) second.
    static const std::array<SliderControl, 2> sliders = {SliderControl("config-music", 100, "{}%"),
                                                         SliderControl("config-sound", 5, "{} / 5")};
    return sliders;
}

}  // namespace

// An explicit path in the patcher's settings wins; otherwise the file is placed under the user's
// configuration base directory.
std::filesystem::path PatcherUi::patcherSettingsFile() const {
    if (!settings_.patcherSettingsFile.empty()) return settings_.patcherSettingsFile;
    return patcherSettingsPath(platform::userConfigBase());
}

// The game's settings file is found from the install directory and the remote configuration's
// "config_working_directory" entry, which is empty while no configuration is loaded.
std::filesystem::path PatcherUi::settingsFile() const {
    std::string workingDirectory;
    if (configuration_) workingDirectory = configuration_->stringOr("config_working_directory", "");
    return game::settingsFilePath(settings_.installDirectory, workingDirectory);
}

// Fills the form from the files on disk, then opens the modal, and does nothing until the page has
// loaded. A missing or unreadable game file shows default GameSettings values.
void PatcherUi::openSettings() {
    if (!page_ || !page_->loaded()) return;
    const game::GameSettings values = game::readGameSettings(settingsFile()).value_or(game::GameSettings{});
    // Drops any message left by an earlier save attempt, so a reopened dialog starts clean.
    if (auto message = page_->elementById("config-message")) message.setInnerMarkup("");

    // The list shows "WxH" only for an exact match with a preset, otherwise "custom". For example,
    // 1366x768 selects "1366x768", while 1440x900 selects "custom".
    const bool preset = std::find(kResolutionPresets.begin(), kResolutionPresets.end(),
                                  std::pair<int, int>(values.width, values.height)) != kResolutionPresets.end();
    if (auto resolution = page_->elementById("config-resolution")) {
        resolution.setValue(preset ? fmt::format("{}x{}", values.width, values.height) : "custom");
    }
    // The custom fields always get the current size, so switching the list to "custom" starts from
    // it.
    if (auto width = page_->elementById("config-custom-width")) width.setValue(fmt::format("{}", values.width));
    if (auto height = page_->elementById("config-custom-height")) height.setValue(fmt::format("{}", values.height));
    if (auto windowed = page_->elementById("config-windowed")) windowed.setValue(values.windowed ? "1" : "0");
    // Any font value other than 1 is shown as "0".
    if (auto font = page_->elementById("config-font")) font.setValue(values.fontName == 1 ? "1" : "0");
    if (auto bigFont = page_->elementById("config-big-font")) bigFont.setValue(values.bigFont ? "1" : "0");
    // The music volume is stored as a fraction and shown as a whole percent: 0.456 gives 46, and
    // 1.2 gives 120, which is clamped to 100.
    const long music = std::clamp(std::lround(values.musicVolume * 100.0f), 0L, 100L);
    if (auto musicInput = page_->elementById("config-music")) musicInput.setValue(fmt::format("{}", music));
    // The sound value is written unclamped; the slider clamps it to 0 to 5 only when it draws it.
    if (auto sound = page_->elementById("config-sound")) sound.setValue(fmt::format("{}", values.voiceVolume));

    if (auto verify = page_->elementById("config-verify")) verify.setText(localize("verify_game_files"));

    // The limit in force is what the dialog shows, whatever the file said at start-up.
    const std::uint64_t limit = patchEngine_ ? patchEngine_->downloadLimit()
                                             : readPatcherSettings(patcherSettingsFile()).downloadLimit;
    // downloadLimitChoice maps the byte limit to a list entry. The custom text field is filled
    // only when that entry is the custom one, and emptied otherwise.
    const std::string choice = downloadLimitChoice(limit);
    if (auto list = page_->elementById("config-download-limit")) list.setValue(choice);
    if (auto custom = page_->elementById("config-limit-custom")) {
        custom.setValue(choice == kCustomLimitChoice ? customLimitText(limit) : std::string());
    }

    if (auto scale = page_->elementById("config-ui-scale")) {
        // The scale comes from the patcher settings file, not from the limit in force above.
        scale.setValue(uiScaleChoice(readPatcherSettings(patcherSettingsFile()).uiScalePercent));
    }

    // settingsOpen_ must be true before refreshSettingsRow runs, because that method returns at
    // once while the dialog counts as closed.
    if (auto modal = page_->elementById("config-modal")) modal.addClass("open");
    settingsOpen_ = true;
    refreshSettingsRow();
}

void PatcherUi::requestVerification() {
    // The dialog closes so the player sees the verification run in the status card.
    closeSettings();
    // The Queued state becomes Running in applyStatus at the first checking (idle) snapshot.
    verifyRequested_ = true;
    verificationState_ = VerificationState::Queued;
    diag::logInfo("The player asked for a full verification of the game files");
}

// When the page is not loaded, nothing changes, not even settingsOpen_.
void PatcherUi::closeSettings() {
    if (!page_ || !page_->loaded()) return;
    if (auto modal = page_->elementById("config-modal")) modal.removeClass("open");
    if (auto message = page_->elementById("config-message")) message.setInnerMarkup("");
    // With no recorded form state, refreshSettingsRow has no refusal to clear.
    messageFormState_.clear();
    // The dialog's controls go with it: no list stays drawn over the page, no hidden field types.
    page_->closeOptionList();
    page_->clearFocus();
    settingsOpen_ = false;
    // Ends any drag, so later pointer moves change no slider.
    activeSlider_.clear();
}

// Runs after form changes. Each custom row is visible only while its list has "custom" selected. A
// refusal message is cleared once the form differs from the state recorded when the message was
// shown.
void PatcherUi::refreshSettingsRow() {
    if (!settingsOpen_ || !page_) return;
    auto row = page_->elementById("config-custom-row");
    auto resolution = page_->elementById("config-resolution");
    if (row) row.setClass("visible", resolution && resolution.value() == "custom");
    auto limitRow = page_->elementById("config-limit-custom-row");
    auto limit = page_->elementById("config-download-limit");
    if (limitRow) limitRow.setClass("visible", limit && limit.value() == kCustomLimitChoice);
    redrawSliders();
    // An empty messageFormState_ means no refusal is on display; save-failure messages leave it
    // empty so that editing does not remove them.
    if (!messageFormState_.empty() && settingsFormState() != messageFormState_) {
        if (auto message = page_->elementById("config-message")) message.setInnerMarkup("");
        messageFormState_.clear();
    }
}

void PatcherUi::redrawSliders() {
    if (!page_) return;
    for (const auto& slider : volumeSliders()) slider.redraw(*page_);
}

// The pressed element is matched against each slider's parts. The first match becomes the active
// slider, and its value jumps to the pointer at once. False lets the caller handle the press
// elsewhere.
bool PatcherUi::startSliderDrag(std::string_view elementId, int pointerX) {
    for (const auto& slider : volumeSliders()) {
        if (!slider.isPart(elementId)) continue;
        activeSlider_ = slider.id();
        dragSlider(static_cast<float>(pointerX));
        return true;
    }
    return false;
}

// Only the active slider follows the pointer. Both sliders are redrawn when its track exists.
void PatcherUi::dragSlider(float pointerX) {
    if (!page_ || activeSlider_.empty()) return;
    for (const auto& slider : volumeSliders()) {
        if (slider.id() == activeSlider_ && slider.setFromPointer(*page_, pointerX)) redrawSliders();
    }
}

// Checks the resolution first and then the download limit. Any refusal shows a message and writes
// neither file. If both checks pass, both files are written.
void PatcherUi::saveSettings() {
    if (!page_ || !page_->loaded()) return;
    auto message = page_->elementById("config-message");
    // A refusal of what the player typed stays until they change the form.
    auto showMessage = [&](std::string_view key) {
        if (message) message.setInnerMarkup(escapeStatusText(localize(key)));
        messageFormState_ = settingsFormState();
    };
    game::GameSettings values;
    const auto resolution = page_->elementById("config-resolution");
    const std::string chosen = resolution ? resolution.value() : std::string();
    // Custom sizes must parse and lie within 800 to 16384 by 600 to 16384. For example, width 640
    // or "abc" is refused.
    if (chosen == "custom") {
        const auto width = util::parseDecimalInt32(page_->elementById("config-custom-width").value());
        const auto height = util::parseDecimalInt32(page_->elementById("config-custom-height").value());
        if (!width || !height || *width < 800 || *width > 16384 || *height < 600 || *height > 16384) {
            showMessage("config_resolution_range_error");
            return;
        }
        values.width = *width;
        values.height = *height;
    } else {
        // A preset such as "1280x720" is split at its first 'x' into "1280" and "720". A value
        // with no 'x', including the empty one used when the list is absent, is refused as
        // invalid.
        const auto separator = chosen.find('x');
        const auto width = separator == std::string::npos
                               ? std::nullopt
                               : util::parseDecimalInt32(std::string_view(chosen).substr(0, separator));
        const auto height = separator == std::string::npos
                                ? std::nullopt
                                : util::parseDecimalInt32(std::string_view(chosen).substr(separator + 1));
        if (!width || !height) {
            showMessage("config_resolution_invalid");
            return;
        }
        values.width = *width;
        values.height = *height;
    }
    const auto limitChoice = page_->elementById("config-download-limit");
    const auto limitText = page_->elementById("config-limit-custom");
    // A missing list counts as "0" and a missing text field as empty. downloadLimitFromForm
    // returns nothing for input it does not accept.
    const std::optional<std::uint64_t> limit =
        downloadLimitFromForm(limitChoice ? limitChoice.value() : "0", limitText ? limitText.value() : "");
    if (!limit) {
        showMessage("config_download_limit_invalid");
        return;
    }
    // These fields are not validated: any value other than "1" means off, or font 0.
    values.windowed = page_->elementById("config-windowed").value() == "1";
    values.fontName = page_->elementById("config-font").value() == "1" ? 1 : 0;
    values.bigFont = page_->elementById("config-big-font").value() == "1";
    // A non-number reads as 0. Music divides the percent by 100 before clamping, so "75" gives
    // 0.75 and "250" gives 1.0.
    values.voiceVolume = std::clamp(valueOf(page_->elementById("config-sound")), 0, 5);
    values.musicVolume =
        std::clamp(static_cast<float>(valueOf(page_->elementById("config-music"))) / 100.0f, 0.0f, 1.0f);

    // The patcher's own settings are saved whatever happens to the game's file (the running game
    // may hold it); each failure is reported for what it concerns.
    const auto scaleChoice = page_->elementById("config-ui-scale");
    // A missing scale list passes 0 as the scale.
    const int uiScale = scaleChoice ? uiScaleFromChoice(scaleChoice.value()) : 0;
    // The patcher file is written before the game file, and both are attempted whatever the
    // other's outcome.
    const bool patcherSaved = savePatcherSettings(*limit, uiScale);
    const auto path = settingsFile();
    const auto pathText = util::pathText(path);
    const auto result = game::writeGameSettings(path, values, settings_.tempRoot);
    if (result.saved && result.usedFallback) {
        diag::logWarn("Saved game configuration '{}' using the direct-write fallback", pathText);
    }
    if (!result.saved) diag::logError("Could not save game configuration '{}': {}", pathText, result.message);
    // Only a double success closes the dialog. Otherwise the game-file error text depends on
    // whether the patcher file saved, and a patcher error is appended after a line break.
    if (result.saved && patcherSaved) {
        closeSettings();
        return;
    }
    std::string markup;
    if (!result.saved) {
        markup = escapeStatusText(localize(patcherSaved ? "config_game_save_error_patcher_saved" : "config_save_error"));
    }
    if (!patcherSaved) {
        if (!markup.empty()) markup += "<br>";
        markup += escapeStatusText(localize("config_patcher_save_error"));
    }
    if (message) message.setInnerMarkup(markup);
    // Left empty on purpose, so these save failures stay until the next save or close instead of
    // vanishing on an edit.
    messageFormState_.clear();
}

// One line per field that a refusal can concern; a missing element gives an empty line. Volume,
// window and font fields are left out, so changing them keeps a refusal shown. Callers have
// already checked page_.
std::string PatcherUi::settingsFormState() {
    std::string state;
    for (const char* id : {"config-resolution", "config-custom-width", "config-custom-height", "config-download-limit",
                           "config-limit-custom", "config-ui-scale"}) {
        const auto element = page_->elementById(id);
        state += element ? element.value() : std::string();
        state += '\n';
    }
    return state;
}

// The engine takes the limit first, so the session uses it even if the file cannot be written. The
// file is read so that its other fields are kept. A scale change is requested only when it differs
// from the file's value. Returns false, after logging, when the write fails.
bool PatcherUi::savePatcherSettings(std::uint64_t downloadLimit, int uiScalePercent) {
    // The limit and the scale apply to this session even when they cannot be kept for the next one.
    if (patchEngine_) patchEngine_->setDownloadLimit(downloadLimit);
    const auto file = patcherSettingsFile();
    PatcherSettings patcher = readPatcherSettings(file);
    if (patcher.uiScalePercent != uiScalePercent) uiScaleRequest_ = uiScalePercent;
    patcher.downloadLimit = downloadLimit;
    patcher.uiScalePercent = uiScalePercent;
    std::string error;
    if (writePatcherSettings(file, patcher, &error)) return true;
    diag::logError("Could not save the patcher settings '{}': {}", util::pathText(file), error);
    return false;
}

}  // namespace quenra::ui
