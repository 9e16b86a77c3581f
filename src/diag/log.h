#pragma once

#include <filesystem>
#include <string_view>

#include <fmt/format.h>

// The process-wide log. Every line goes to the log file, standard error and the debugger output,
// formatted as "[YYYY-MM-DD HH:MM:SS.mmm] [LEVEL] [thread N] message". Thread-safe; one mutex
// serialises the sinks, formatting happens outside it.
namespace quenra::diag {

// Opens (and rotates) the log; answers whether the file is open. Writes the launch banner either way.
bool initLog();

// Writes one line. `level` is "INFO", "WARN", "ERROR", "FATAL" or "DEBUG", printed unchanged;
// `message` is UTF-8 and printed unchanged (braces included). Callable from any thread.
void logLine(std::string_view level, std::string_view message);

// The log file's path (empty before initLog).
std::filesystem::path logFilePath();

// Convenience forms: format with {fmt}, then logLine.
template <typename... Args>
void logInfo(fmt::format_string<Args...> format, Args&&... args) {
    logLine("INFO", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void logWarn(fmt::format_string<Args...> format, Args&&... args) {
    logLine("WARN", fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
    logLine("ERROR", fmt::format(format, std::forward<Args>(args)...));
}

}  // namespace quenra::diag
