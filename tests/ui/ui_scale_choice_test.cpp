/*
 * Pins both conversions of the UI-scale setting: a stored percentage shows as the nearest listed
 * step, with zero or below showing "0". Only the exact text of a step turns back into its
 * percentage; anything else gives 0.
 */
#include "ui/ui_scale_choice.h"

#include <gtest/gtest.h>

namespace quenra::ui {
namespace {

TEST(UiScaleChoice, StoredPercentagesShowAsTheNearestStep) {
    // Nearest by distance: 113 is 13 from 100 and 12 from 125, so it shows 125; 180 is 5 from 175.
    const std::pair<int, const char*> cases[] = {{0, "0"},     {-5, "0"},    {100, "100"}, {110, "100"},
                                                 {113, "125"}, {150, "150"}, {180, "175"}, {200, "200"}};
    for (const auto& [percent, choice] : cases) EXPECT_EQ(uiScaleChoice(percent), choice) << percent;
}

TEST(UiScaleChoice, OnlyTheListsOwnValuesAreScales) {
    const std::pair<const char*, int> cases[] = {{"0", 0},   {"100", 100}, {"125", 125}, {"200", 200},
                                                 {"130", 0}, {"", 0},      {"150%", 0},  {"-100", 0}};
    for (const auto& [choice, percent] : cases) EXPECT_EQ(uiScaleFromChoice(choice), percent) << choice;
}

}  // namespace
}  // namespace quenra::ui
