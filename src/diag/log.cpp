#include "diag/log.h"

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>
#include <system_error>

#include <fmt/chrono.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "util/fnv1a.h"

namespace quenra::diag {
namespace {

constexpr std::uintmax_t kRotationLimitBytes = 2'097'152;
constexpr const char* kFolderName = "QuenraPatcher";
constexpr const char* kLogFileName = "patcher.log";
constexpr const char* kPreviousLogFileName = "patcher.previous.log";

struct LogState {
    std::mutex mutex;
    std::filesystem::path path;
    std::FILE* file = nullptr;
};

LogState& state() {
    // Never destroyed: threads and the crash handlers may still log while static objects go away.
    static auto* instance = new LogState();
    return *instance;
}

bool folderIsUsable(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    return std::filesystem::is_directory(folder, error);
}

// The first usable of: the user's state folder, a folder of this user's alone in the shared
// temporary folder (where another user could otherwise plant a link that the log is written
// through), the current folder, ".".
std::filesystem::path chooseLogPath() {
    if (auto state = platform::userStateBase(); state && folderIsUsable(*state / kFolderName)) {
        return *state / kFolderName / kLogFileName;
    }
    if (auto temp = platform::systemTemporaryDirectory()) {
        if (auto own = platform::privateFolderIn(*temp, kFolderName)) return *own / kLogFileName;
    }
    std::error_code error;
    const auto current = std::filesystem::current_path(error);
    if (!error && !current.empty() && folderIsUsable(current / kFolderName)) {
        return current / kFolderName / kLogFileName;
    }
    const auto last = std::filesystem::path(".") / kFolderName;
    folderIsUsable(last);
    return last / kLogFileName;
}

void rotateIfLarge(const std::filesystem::path& logPath) {
    std::error_code error;
    const auto size = std::filesystem::file_size(logPath, error);
    if (error || size <= kRotationLimitBytes) return;
    // The rename replaces the previous log; when it fails (Windows refuses while another process
    // has the log open) the previous log stays as well.
    std::filesystem::rename(logPath, logPath.parent_path() / kPreviousLogFileName, error);
}

// The thread number printed in every line: FNV-1a over the 4 bytes of the system thread id,
// little-endian, so it is stable across runs for the same id yet is not the id itself.
std::uint64_t threadHash() {
    const std::uint32_t id = platform::currentThreadId();
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(id & 0xFF), static_cast<unsigned char>((id >> 8) & 0xFF),
        static_cast<unsigned char>((id >> 16) & 0xFF), static_cast<unsigned char>((id >> 24) & 0xFF)};
    return util::fnv1a64(bytes, sizeof bytes);
}

std::string formatLine(std::string_view level, std::string_view message) {
    // One clock reading gives both the seconds and the milliseconds.
    const std::int64_t now = platform::currentTime100ns();
    const std::time_t seconds = static_cast<std::time_t>(now / 10'000'000);
    const int milliseconds = static_cast<int>(now / 10'000 - static_cast<std::int64_t>(seconds) * 1000);
    const std::tm local = platform::localCalendarTime(seconds);
    return fmt::format("[{:%Y-%m-%d %H:%M:%S}.{:03d}] [{}] [thread {}] {}\n", local, milliseconds, level,
                       threadHash(), message);
}

}  // namespace

bool initLog() {
    bool opened = false;
    {
        auto& log = state();
        std::lock_guard lock(log.mutex);
        if (log.file) {
            std::fclose(log.file);
            log.file = nullptr;
        }
        log.path = chooseLogPath();
        // Another running patcher still writes to the log: it must not be moved away from under it.
        log.file = platform::openSharedLog(log.path, [&] { rotateIfLarge(log.path); });
        opened = log.file != nullptr;
    }
    logLine("INFO", "-------------------- new launch --------------------");
    return opened;
}

void logLine(std::string_view level, std::string_view message) {
    std::string line;
    try {
        line = formatLine(level, message);
    } catch (...) {
        line = std::string("[log formatting failed] ").append(message).append("\n");
    }
    auto& log = state();
    std::lock_guard lock(log.mutex);
    if (log.file) {
        std::fwrite(line.data(), 1, line.size(), log.file);
        std::fflush(log.file);
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    platform::writeDebuggerOutput(line);
}

std::filesystem::path logFilePath() {
    auto& log = state();
    std::lock_guard lock(log.mutex);
    return log.path;
}

}  // namespace quenra::diag
