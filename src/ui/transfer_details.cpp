/*
 * Builds the one-line download status shown under the progress bar, in the active language.
 * shownProgress first turns a snapshot into release-wide figures when the release size is known.
 * formatByteSize and formatTimeLeft then turn those figures, the speed and the remaining time into
 * localized text. transferDetailsText joins the parts with a middle-dot separator and drops the
 * speed and time left while paused or while the speed is unknown.
 */
#include "ui/transfer_details.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/localization.h"

namespace quenra::ui {
namespace {

constexpr std::array<const char*, 5> kUnitKeys = {"size_bytes", "size_kilobytes", "size_megabytes",
                                                  "size_gigabytes", "size_terabytes"};
constexpr double kMaxHoursShown = 999.0;
constexpr const char* kSeparator = " \u00b7 ";

// `value` with one decimal (or none), with the language's decimal mark.
std::string formatNumber(double value, bool oneDecimal) { return formatDecimal(value, oneDecimal ? 1 : 0); }

}  // namespace

ShownProgress shownProgress(const patch::ProgressSnapshot& snapshot) {
    // A release size of 0 (unknown), or one smaller than this run's total, falls back to the run's
    // own figures. The second case also keeps the subtraction below from wrapping.
    if (snapshot.releaseBytes == 0 || snapshot.releaseBytes < snapshot.bytesTotal) {
        return {snapshot.bytesDone, snapshot.bytesTotal, snapshot.percent};
    }
    // Bytes outside this run count as already done. Example: release 10,000, run total 4,000, run
    // done 1,000 gives done 7,000 and 70%. The min keeps done at or below releaseBytes if
    // bytesDone overshoots.
    const std::uint64_t done = snapshot.releaseBytes - snapshot.bytesTotal + std::min(snapshot.bytesDone, snapshot.bytesTotal);
    const float percent = static_cast<float>(static_cast<double>(done) / static_cast<double>(snapshot.releaseBytes) * 100.0);
    return {done, snapshot.releaseBytes, percent};
}

std::string formatDecimal(double value, int decimals) {
    // Negative decimals are clamped to 0, because the nested precision argument must not be
    // negative.
    std::string text = fmt::format("{:.{}f}", value, std::max(decimals, 0));
    // Fixed notation yields at most one '.', so replacing the first occurrence localizes the whole
    // number.
    if (const auto point = text.find('.'); point != std::string::npos) {
        text.replace(point, 1, localize("decimal_separator"));
    }
    return text;
}

std::string formatByteSize(std::uint64_t bytes) {
    // Below 1000 the integer count is passed directly, with no decimal.
    if (bytes < 1000) return localizeFormatted(kUnitKeys[0], bytes);
    double value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // 999.5 and above would print as "1000": the next unit shows it as "1.0".
    while (unit + 1 < kUnitKeys.size() && value >= 999.5) {
        value /= 1000.0;
        ++unit;
    }
    // Example: 12,400,000 bytes is divided twice to give 12.4 in megabytes, shown with one
    // decimal. 123,456,789 gives 123.46, shown with none as "123". The 99.95 cut-off stops 99.96
    // from printing as "100.0". Past terabytes the loop stops, so the number can exceed 999.
    return localizeFormatted(kUnitKeys[unit], formatNumber(value, value < 99.95));
}

std::string formatTransferRate(double bytesPerSecond) {
    // NaN, infinity, zero and negative speeds all show as 0 bytes per second. Otherwise the speed
    // is rounded to the nearest whole byte.
    const double clamped = std::isfinite(bytesPerSecond) && bytesPerSecond > 0.0 ? bytesPerSecond : 0.0;
    return localizeFormatted("transfer_rate", formatByteSize(static_cast<std::uint64_t>(std::llround(clamped))));
}

std::string formatTimeLeft(double seconds) {
    // The cap is 999 h = 3,596,400 s; anything beyond it returns empty text.
    if (!std::isfinite(seconds) || seconds < 0.0 || seconds > kMaxHoursShown * 3600.0) return {};
    if (seconds < 60.0) return localize("time_left_under_minute");
    // Minutes are rounded up. 61 s becomes 2 min, and 3,900 s becomes 65 min, shown as 1 h 5 min.
    // Exactly 3,600 s becomes 60 min and takes the hours-only text.
    const auto minutes = static_cast<std::uint64_t>(std::ceil(seconds / 60.0));
    if (minutes < 60) return localizeFormatted("time_left_minutes", minutes);
    if (minutes % 60 == 0) return localizeFormatted("time_left_hours", minutes / 60);
    return localizeFormatted("time_left_hours_minutes", minutes / 60, minutes % 60);
}

std::string transferDetailsText(const patch::ProgressSnapshot& snapshot) {
    if (snapshot.idle || snapshot.hasFailures || snapshot.complete() || snapshot.bytesTotal == 0) return {};
    const ShownProgress shown = shownProgress(snapshot);
    // The amount uses the release-wide figures from shownProgress.
    std::string text = localizeFormatted("transfer_amount", formatByteSize(shown.done), formatByteSize(shown.total));
    if (snapshot.paused || snapshot.bytesPerSecond <= 0.0 || !std::isfinite(snapshot.bytesPerSecond)) return text;
    text += kSeparator;
    text += formatTransferRate(snapshot.bytesPerSecond);
    // Time left uses this run's remaining bytes, not the release-wide ones. The min prevents
    // wrap-around when bytesDone exceeds bytesTotal.
    const std::uint64_t left = snapshot.bytesTotal - std::min(snapshot.bytesDone, snapshot.bytesTotal);
    const std::string timeLeft = formatTimeLeft(static_cast<double>(left) / snapshot.bytesPerSecond);
    if (!timeLeft.empty()) {
        text += kSeparator;
        text += timeLeft;
    }
    return text;
}

}  // namespace quenra::ui
