#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

// Progress of a long copy, shown on standard error: a redrawn bar with bytes, rate and time left
// on a terminal, plain lines otherwise (logs, pipes, CI). Used from one thread.
namespace quenra::cdn {

enum class ProgressStyle { Bar, Lines, Silent };

// Bar when standard error is a terminal, Lines otherwise.
ProgressStyle detectProgressStyle();

class ProgressReporter {
public:
    explicit ProgressReporter(ProgressStyle style);

    // Starts a phase that will move `totalBytes` bytes over `totalFiles` files.
    void begin(std::string_view title, std::uint64_t totalFiles, std::uint64_t totalBytes);
    // `bytes` more bytes were handled (copied or checked) for the current file.
    void advance(std::uint64_t bytes);
    // One file is finished; `what` says what happened to it ("copied", "reused").
    void fileDone(std::string_view what, std::string_view name, std::uint64_t size);
    // Ends the phase: the bar is completed and the line ended.
    void end();
    // A line that must not be torn by the bar.
    void note(std::string_view line);

private:
    void drawBar(bool force);
    void clearBar();

    ProgressStyle style_;
    std::string title_;
    std::uint64_t totalFiles_ = 0;
    std::uint64_t totalBytes_ = 0;
    std::uint64_t doneFiles_ = 0;
    std::uint64_t doneBytes_ = 0;
    std::uint64_t startMs_ = 0;
    std::uint64_t lastDrawMs_ = 0;
    bool barShown_ = false;
    std::mutex mutex_;  // publish reads files on several threads
};

// "1.5 MiB", "512 B": binary units, one decimal.
std::string formatBytes(std::uint64_t bytes);
// "1:05" or "1:02:03" for a number of seconds.
std::string formatDuration(std::uint64_t seconds);

}  // namespace quenra::cdn
