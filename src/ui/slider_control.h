#pragma once

#include <string>
#include <string_view>

namespace quenra::ui::document {
class PageDocument;
}

// One of the settings dialog's home-made sliders, built from page elements: the hidden text input
// `id` holds the value (0 to the maximum), and the parts id-track, id-fill, id-handle and id-value
// show it. The fill spans 0 to 220 pixels and the handle's left edge 0 to 208, whatever the
// track's own width. Missing parts are skipped. UI thread only.
namespace quenra::ui {

class SliderControl {
public:
    // `valueFormat` shows the value in the id-value part ("{}%").
    SliderControl(std::string id, int maximum, std::string valueFormat);

    const std::string& id() const { return id_; }
    // True for the id of any part of the slider ("config-music-track", "config-music-handle", ...).
    bool isPart(std::string_view elementId) const;

    // The hidden input's value (0 when it is not a number), clamped to 0 to the maximum.
    int value(document::PageDocument& page) const;
    // Shows the value: the fill's width, the handle's position and the value text.
    void redraw(document::PageDocument& page) const;
    // Sets the value from a pointer x (window pixels) over the track, clamped to its ends; false
    // when the page has no track.
    bool setFromPointer(document::PageDocument& page, float pointerX) const;

private:
    std::string id_;
    int maximum_;
    std::string valueFormat_;
};

}  // namespace quenra::ui
