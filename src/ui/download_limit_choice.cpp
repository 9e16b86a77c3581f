/*
 * Converts between a limit in bytes per second and the two form fields. downloadLimitChoice and
 * customLimitText fill the list and the custom field from a limit. downloadLimitFromForm reads
 * them back, parsing the custom text as decimal MB/s with at most three decimals.
 */
#include "ui/download_limit_choice.h"

#include <algorithm>

#include <fmt/format.h>

namespace quenra::ui {
namespace {

constexpr std::uint64_t kBytesPerMegabyte = 1'000'000;
constexpr std::size_t kMaxDecimals = 3;

// Trims ASCII blanks around a typed figure.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// "12", "2.5", "0,25": a number of MB/s in bytes per second; nothing for anything else.
std::optional<std::uint64_t> parseMegabytes(std::string_view text) {
    text = trimmed(text);
    // Either separator marks the fraction: "2,5" splits into "2" and "5".
    const std::size_t mark = text.find_first_of(".,");
    const std::string_view whole = text.substr(0, mark);
    const std::string_view fraction = mark == std::string_view::npos ? std::string_view() : text.substr(mark + 1);
    const auto digitsOnly = [](std::string_view part) {
        return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Empty text fails, while ".5" passes with an empty whole part (500,000); "5." fails on the
    // next check.
    if (whole.empty() && fraction.empty()) return std::nullopt;
    if (mark != std::string_view::npos && fraction.empty()) return std::nullopt;
    // Six whole digits at most keep the product far inside 64 bits: 999,999 MB/s is under 10^12
    // bytes.
    if (!digitsOnly(whole) || !digitsOnly(fraction) || fraction.size() > kMaxDecimals || whole.size() > 6) {
        return std::nullopt;
    }
    std::uint64_t bytes = 0;
    for (char c : whole) bytes = bytes * 10 + static_cast<std::uint64_t>(c - '0');
    bytes *= kBytesPerMegabyte;
    // Each decimal is worth a tenth of the one before: "0,25" adds 2 × 100,000 and 5 × 10,000,
    // giving 250,000.
    std::uint64_t scale = kBytesPerMegabyte / 10;
    for (char c : fraction) {
        bytes += static_cast<std::uint64_t>(c - '0') * scale;
        scale /= 10;
    }
    return bytes;
}

}  // namespace

std::string downloadLimitChoice(std::uint64_t bytesPerSecond) {
    // Only an exact step value maps to a step; 2,500,000 gives "custom".
    if (bytesPerSecond == 0) return "0";
    for (const std::uint64_t step : kDownloadLimitSteps) {
        if (bytesPerSecond == step * kBytesPerMegabyte) return fmt::format("{}", step);
    }
    return std::string(kCustomLimitChoice);
}

std::string customLimitText(std::uint64_t bytesPerSecond) {
    // Whole kilobytes, so three decimals say it exactly.
    const std::uint64_t kilobytes = (bytesPerSecond + 500) / 1000;
    std::string text = fmt::format("{}.{:03}", kilobytes / 1000, kilobytes % 1000);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

std::optional<std::uint64_t> downloadLimitFromForm(std::string_view choice, std::string_view customText) {
    if (choice == "0") return 0;
    for (const std::uint64_t step : kDownloadLimitSteps) {
        if (choice == fmt::format("{}", step)) return step * kBytesPerMegabyte;
    }
    if (choice != kCustomLimitChoice) return std::nullopt;
    const auto bytes = parseMegabytes(customText);
    // Figures below a tenth of a MB/s, such as "0.05", or above 1000 are refused just like
    // unreadable text.
    if (!bytes || *bytes < kSmallestCustomLimit || *bytes > kLargestCustomLimit) return std::nullopt;
    return bytes;
}

}  // namespace quenra::ui
