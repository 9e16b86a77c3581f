// The settings dialog that edits the game client's own settings file.
// Interim version: opens and closes the dialog; the full dialog (presets, sliders, saving) follows.
#include "ui/document/page_document.h"
#include "ui/patcher_ui.h"

namespace quenra::ui {

void PatcherUi::openSettings() {
    if (auto modal = page_->elementById("config-modal")) modal.addClass("open");
    settingsOpen_ = true;
}

void PatcherUi::closeSettings() {
    if (auto modal = page_->elementById("config-modal")) modal.removeClass("open");
    settingsOpen_ = false;
    activeSlider_.clear();
}

void PatcherUi::saveSettings() {}

void PatcherUi::refreshSettingsRow() {
    auto row = page_->elementById("config-custom-row");
    auto resolution = page_->elementById("config-resolution");
    if (row && resolution) row.setClass("visible", resolution.value() == "custom");
}

void PatcherUi::redrawSliders() {}

void PatcherUi::setSlider(std::string_view, int) {}

void PatcherUi::dragSlider(float) {}

void PatcherUi::setSettingsMessage(std::string_view, bool) {}

}  // namespace quenra::ui
