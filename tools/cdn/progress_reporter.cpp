/*
 * Shows the progress of one phase on standard error in one of three styles: a bar redrawn in
 * place, one plain line per file, or nothing at all. Each public method takes mutex_ before
 * touching the counters, and drawBar and clearBar rely on that lock already being held. begin has
 * to come first, because it resets the counters and the start time. After it, advance adds bytes,
 * fileDone counts files, note prints a line without tearing the bar, and end completes the bar and
 * ends its line.
 */
#include "progress_reporter.h"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "platform/process_info.h"
#include "platform/terminal.h"

namespace quenra::cdn {
namespace {

// Redrawing more often only costs time; a tenth of a second still looks fluid.
constexpr std::uint64_t kRedrawIntervalMs = 100;
// Width of the bar in cells; drawBar fills fraction times this many with '#' and the rest with
// '-'.
constexpr int kBarCells = 24;

}  // namespace

ProgressStyle detectProgressStyle() {
    return platform::standardErrorIsTerminal() ? ProgressStyle::Bar : ProgressStyle::Lines;
}

std::string formatBytes(std::uint64_t bytes) {
    static constexpr const char* kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    if (bytes < 1024) {
        return fmt::format("{} B", bytes);
    }
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (value >= 1024.0 && unit + 1 < std::size(kUnits)) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, kUnits[unit]);
}

// Hours appear only from 3600 seconds on: 65 gives "1:05", 3725 gives "1:02:05".
std::string formatDuration(std::uint64_t seconds) {
    if (seconds >= 3600) {
        return fmt::format("{}:{:02}:{:02}", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    }
    return fmt::format("{}:{:02}", seconds / 60, seconds % 60);
}

ProgressReporter::ProgressReporter(ProgressStyle style) : style_(style) {}

void ProgressReporter::begin(std::string_view title, std::uint64_t totalFiles, std::uint64_t totalBytes) {
    std::lock_guard lock(mutex_);
    title_ = title;
    totalFiles_ = totalFiles;
    totalBytes_ = totalBytes;
    doneFiles_ = 0;
    doneBytes_ = 0;
    startMs_ = platform::monotonicMilliseconds();
    lastDrawMs_ = 0;
    if (style_ == ProgressStyle::Lines) {
        fmt::print(stderr, "{}: {} file(s), {}\n", title_, totalFiles_, formatBytes(totalBytes_));
    } else if (style_ == ProgressStyle::Bar) {
        drawBar(true);
    }
}

void ProgressReporter::advance(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    doneBytes_ += bytes;
    if (style_ == ProgressStyle::Bar) {
        drawBar(false);
    }
}

void ProgressReporter::fileDone(std::string_view what, std::string_view name, std::uint64_t size) {
    std::lock_guard lock(mutex_);
    ++doneFiles_;
    if (style_ == ProgressStyle::Lines) {
        fmt::print(stderr, "  {} {} ({})\n", what, name, formatBytes(size));
    } else if (style_ == ProgressStyle::Bar) {
        // The last file forces a draw, so the finished count shows even inside the redraw
        // interval.
        drawBar(doneFiles_ == totalFiles_);
    }
}

void ProgressReporter::end() {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::Bar) {
        drawBar(true);
        std::fputc('\n', stderr);
        barShown_ = false;
    }
    std::fflush(stderr);
}

void ProgressReporter::note(std::string_view line) {
    std::lock_guard lock(mutex_);
    if (style_ == ProgressStyle::Silent) {
        return;
    }
    clearBar();
    fmt::print(stderr, "{}\n", line);
    // The bar comes back only while files remain; once all are done, end draws the final one.
    if (style_ == ProgressStyle::Bar && totalFiles_ != doneFiles_) {
        drawBar(true);
    }
}

void ProgressReporter::clearBar() {
    if (barShown_) {
        // Carriage return plus the erase-to-end-of-line escape wipes the bar so a note starts on a
        // clean line.
        std::fputs("\r\033[K", stderr);
        barShown_ = false;
    }
}

void ProgressReporter::drawBar(bool force) {
    const std::uint64_t now = platform::monotonicMilliseconds();
    if (!force && now - lastDrawMs_ < kRedrawIntervalMs) {
        return;
    }
    lastDrawMs_ = now;
    // Measured by bytes, by files when no bytes are expected, and full when neither is. doneBytes_
    // is capped, so with 30 of 120 MiB done the fraction is 0.25, giving 6 of 24 cells and 25%.
    const double fraction =
        totalBytes_ == 0 ? (totalFiles_ == 0 ? 1.0 : static_cast<double>(doneFiles_) / static_cast<double>(totalFiles_))
                         : static_cast<double>(std::min(doneBytes_, totalBytes_)) / static_cast<double>(totalBytes_);
    const int filled = static_cast<int>(fraction * kBarCells);
    // At least 1 ms, so a draw right after begin never divides by zero.
    const std::uint64_t elapsedMs = std::max<std::uint64_t>(now - startMs_, 1);
    const std::uint64_t rate = doneBytes_ * 1000 / elapsedMs;
    std::string left = "--:--";
    // Time left is the bytes remaining over the rate: 50 MiB at 10 MiB/s gives "0:05". It stays
    // "--:--" until bytes have moved.
    if (rate > 0 && totalBytes_ >= doneBytes_) {
        left = formatDuration((totalBytes_ - doneBytes_) / rate);
    }
    const std::string line = fmt::format("{} [{}{}] {:3}% {}/{} files {} / {} {}/s {} left", title_,
                                         std::string(static_cast<std::size_t>(filled), '#'),
                                         std::string(static_cast<std::size_t>(kBarCells - filled), '-'),
                                         static_cast<int>(fraction * 100), doneFiles_, totalFiles_,
                                         formatBytes(doneBytes_), formatBytes(totalBytes_), formatBytes(rate), left);
    const std::size_t columns = static_cast<std::size_t>(platform::standardErrorColumns().value_or(200));
    // Cut to one column less than the width, or 199 when the width is unknown, so the line does
    // not wrap and the carriage return still reaches its start.
    fmt::print(stderr, "\r\033[K{}", line.substr(0, columns > 1 ? columns - 1 : columns));
    std::fflush(stderr);
    barShown_ = true;
}

}  // namespace quenra::cdn
