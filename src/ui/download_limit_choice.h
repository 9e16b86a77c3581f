#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The settings dialog's "Download limit": a list of steps (Off, 1, 2, 5, 10, 20, 50 MB/s) or a
// custom figure in MB/s, and the bytes per second each stands for (1 MB = 1,000,000 bytes, as the
// status card counts).
namespace quenra::ui {

inline constexpr std::array<std::uint64_t, 6> kDownloadLimitSteps = {1, 2, 5, 10, 20, 50};  // MB/s
inline constexpr std::string_view kCustomLimitChoice = "custom";
// A custom figure from a tenth of a MB/s up to 1000 MB/s.
inline constexpr std::uint64_t kSmallestCustomLimit = 100'000;
inline constexpr std::uint64_t kLargestCustomLimit = 1'000'000'000;

// The list's value for a limit: "0" for none, the step's number of MB/s, else "custom".
std::string downloadLimitChoice(std::uint64_t bytesPerSecond);

// A limit in MB/s for the custom field: up to three decimals, trailing zeros dropped ("2.5").
std::string customLimitText(std::uint64_t bytesPerSecond);

// The limit the form stands for, in bytes per second (0: none); nothing when the custom text is
// not a number of MB/s in the allowed range ("2.5" and "2,5" both mean 2,500,000), or the list's
// value is none of its own.
std::optional<std::uint64_t> downloadLimitFromForm(std::string_view choice, std::string_view customText);

}  // namespace quenra::ui
