#pragma once

#include <string>
#include <string_view>

// The settings dialog's "UI scale": Automatic (the desktop's scale) or 100, 125, 150, 175, 200%.
namespace quenra::ui {

// The list's value for a stored percentage: "0" for Automatic, else the nearest step ("150").
std::string uiScaleChoice(int percent);

// The percentage a list value stands for: 0 (Automatic) for "0" or anything not a step.
int uiScaleFromChoice(std::string_view choice);

}  // namespace quenra::ui
