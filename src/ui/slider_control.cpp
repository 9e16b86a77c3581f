/*
 * Draws and sets one page-built slider whose only state is the page itself: the control keeps just
 * its id, maximum and format, so every method is const and reads or writes the hidden input.
 * redraw reads that input, clamps it to 0 to the maximum, and sizes the fill and positions the
 * handle within fixed pixel ranges before writing the value text. setFromPointer maps a pointer x
 * over the track's box onto 0 to the maximum and writes the input; callers must then call redraw
 * to show it. isPart lets a caller route pointer events to the right slider.
 */
#include "ui/slider_control.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "ui/document/page_document.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

// The fill spans 0 to 220 pixels. The handle's left edge sits 6 pixels before the fill's end, held
// within 0 to 208.
constexpr int kFillWidth = 220;
constexpr int kHandleMax = 208;
constexpr int kHandleHalfWidth = 6;

}  // namespace

SliderControl::SliderControl(std::string id, int maximum, std::string valueFormat)
    : id_(std::move(id)), maximum_(maximum), valueFormat_(std::move(valueFormat)) {}

bool SliderControl::isPart(std::string_view elementId) const {
    // The id must be followed by '-', so the hidden input "config-music" itself is not a part, and
    // neither is "config-musicx-track".
    return elementId.size() > id_.size() && elementId.starts_with(id_) && elementId[id_.size()] == '-';
}

int SliderControl::value(document::PageDocument& page) const {
    const auto input = page.elementById(id_);
    const int stored = input ? util::parseDecimalInt32(input.value()).value_or(0) : 0;
    return std::clamp(stored, 0, maximum_);
}

void SliderControl::redraw(document::PageDocument& page) const {
    const int shown = value(page);
    // A maximum below 1 gives ratio 0, so there is no division by zero.
    const float ratio = maximum_ < 1 ? 0.0f : static_cast<float>(shown) / static_cast<float>(maximum_);
    const int fill = static_cast<int>(std::lround(ratio * static_cast<float>(kFillWidth)));
    // For example, sound 3 of 5 gives ratio 0.6, fill 132 and handle 126. A value of 0 puts the
    // handle at 0, and a full slider gives 220 less 6, which is clamped to 208.
    const int handle = std::clamp(fill - kHandleHalfWidth, 0, kHandleMax);
    if (auto fillElement = page.elementById(id_ + "-fill")) fillElement.setProperty("width", fmt::format("{}px", fill));
    if (auto handleElement = page.elementById(id_ + "-handle")) {
        handleElement.setProperty("left", fmt::format("{}px", handle));
    }
    if (auto valueElement = page.elementById(id_ + "-value")) {
        // The format is only known at run time, so fmt::runtime is needed.
        valueElement.setInnerMarkup(fmt::format(fmt::runtime(valueFormat_), shown));
    }
}

bool SliderControl::setFromPointer(document::PageDocument& page, float pointerX) const {
    const auto track = page.elementById(id_ + "-track");
    if (!track) return false;
    const auto box = track.box();
    // A width of at least 1 avoids division by zero. For example, with the track at x 100, width
    // 200 and maximum 5, pointer 150 gives ratio 0.25, then 1.25, which rounds to 1. A pointer
    // left of the track gives 0.
    const float ratio =
        std::clamp((pointerX - static_cast<float>(box.x)) / static_cast<float>(std::max(1, box.width)), 0.0f, 1.0f);
    const long chosen = std::clamp(std::lround(ratio * static_cast<float>(maximum_)), 0L, static_cast<long>(maximum_));
    if (auto input = page.elementById(id_)) input.setValue(fmt::format("{}", chosen));
    // Reports success even when the hidden input itself is missing.
    return true;
}

}  // namespace quenra::ui
