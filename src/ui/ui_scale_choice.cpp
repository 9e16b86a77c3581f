/*
 * Maps a stored scale percentage to the nearest of five list steps and back again, with 0 standing
 * for Automatic.
 */
#include "ui/ui_scale_choice.h"

#include <array>
#include <cstdlib>

#include "util/text.h"

namespace quenra::ui {
namespace {

constexpr std::array<int, 5> kSteps = {100, 125, 150, 175, 200};

}  // namespace

std::string uiScaleChoice(int percent) {
    if (percent <= 0) return "0";
    int nearest = kSteps.front();
    for (const int step : kSteps) {
        // Example: 112 is 12 from 100 and 13 from 125, so it becomes "100".
        if (std::abs(step - percent) < std::abs(nearest - percent)) nearest = step;
    }
    return std::to_string(nearest);
}

int uiScaleFromChoice(std::string_view choice) {
    const auto value = util::parseDecimalInt32(choice);
    if (!value) return 0;
    for (const int step : kSteps) {
        // Only exact step values map back; "130" gives 0.
        if (step == *value) return step;
    }
    return 0;
}

}  // namespace quenra::ui
