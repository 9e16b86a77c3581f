#pragma once

#include <cstdint>
#include <string>

#include "patch/progress_snapshot.h"

// The line under the progress bar while files download: how much of how much, the speed and the
// time left ("1.2 GB of 4.6 GB · 12.4 MB/s · 3 min left"), in the active language. Sizes use
// decimal units (1 GB = 1,000,000,000 bytes), as players' file managers show them.
namespace quenra::ui {

// A byte count with the largest unit that keeps the number below 1000: whole bytes, then one
// decimal below 100 ("12.4 MB") and none from 100 on ("123 MB"); the language's decimal mark.
std::string formatByteSize(std::uint64_t bytes);

// How far the download is as the player sees it: of the whole release when its size is known
// (what is already in place counts as done), of this run's bytes otherwise.
struct ShownProgress {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    float percent = 0.0f;
};
ShownProgress shownProgress(const patch::ProgressSnapshot& snapshot);

// `value` with `decimals` decimals and the language's decimal mark ("12,5" in German).
std::string formatDecimal(double value, int decimals);

// A speed in bytes per second as a size per second ("12.4 MB/s").
std::string formatTransferRate(double bytesPerSecond);

// The time left, in whole minutes rounded up ("3 min left", "1 h 5 min left"); under a minute a
// sentence of its own. Empty for a negative, unknown or absurd (above 999 hours) figure.
std::string formatTimeLeft(double seconds);

// The whole line for a snapshot. Empty unless files are downloading: not while checking, once
// complete, after a failure or when nothing is to fetch. The speed and time left appear once the
// speed is known, and not while paused.
std::string transferDetailsText(const patch::ProgressSnapshot& snapshot);

}  // namespace quenra::ui
