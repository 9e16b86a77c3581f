/*
 * Turns the configuration's launch fields into an executable path, a working directory and an
 * argument list, then starts the game through a replaceable starter. Paths from the configuration
 * must pass the safe-relative-path rule, so both stay below the install directory. The arguments
 * text is split here with Windows quoting rules into separate words for the starter. Every failure
 * is logged and counted out rather than thrown to the caller.
 */
#include "game/game_launcher.h"

#include <algorithm>
#include <exception>
#include <stdexcept>

#include "diag/log.h"
#include "game/config_path.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "util/text.h"

namespace quenra::game {
namespace {

namespace fs = std::filesystem;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// Throws so that launchGame's single catch logs the reason and stops before any instance starts.
fs::path relativeFromConfig(std::string_view text, const char* what) {
    const auto path = configRelativePath(text);
    if (!path) throw std::runtime_error(std::string("the configured ") + what + " is not a safe relative path");
    return *path;
}

}  // namespace

std::vector<std::string> splitCommandLineArguments(std::string_view text) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool inQuotes = false;
    std::size_t index = 0;
    while (index < text.size()) {
        const char c = text[index];
        if (isBlank(c) && !inQuotes) {
            // Pushed even when empty, so a quoted empty pair "" yields one empty argument.
            if (inWord) words.push_back(std::move(word));
            word.clear();
            inWord = false;
            ++index;
            continue;
        }
        inWord = true;
        if (c == '\\') {
            std::size_t end = index;
            while (end < text.size() && text[end] == '\\') ++end;
            const std::size_t count = end - index;
            // Example: three backslashes then a quote give one backslash and a literal quote (3 /
            // 2 = 1, odd), and the quote is consumed; two backslashes then a quote give one
            // backslash and the quote still toggles quoting.
            if (end < text.size() && text[end] == '"') {
                word.append(count / 2, '\\');
                if (count % 2 == 1) {
                    word += '"';
                    ++end;
                }
            } else {
                word.append(count, '\\');
            }
            index = end;
        } else if (c == '"') {
            // Inside quotes a doubled quote is one literal quote, so "a""b" becomes a"b.
            if (inQuotes && index + 1 < text.size() && text[index + 1] == '"') {
                word += '"';
                index += 2;
            } else {
                inQuotes = !inQuotes;
                ++index;
            }
        } else {
            word += c;
            ++index;
        }
    }
    if (inWord) words.push_back(std::move(word));
    return words;
}

int launchGame(const std::optional<remote::GameLaunchInfo>& launchInfo, const fs::path& installDirectory,
               bool patchingComplete, int count, const ProcessStarter& starter) {
    if (!launchInfo || launchInfo->executable.empty() || installDirectory.empty()) {
        diag::logError("Game launch rejected because launch information is unavailable");
        return 0;
    }
    if (!patchingComplete) {
        diag::logError("Game launch rejected because patch verification/downloads are not complete");
        return 0;
    }
    // An empty starter falls back to the platform's detached start as player.
    const ProcessStarter start = starter ? starter : ProcessStarter(&platform::startDetachedAsPlayer);
    int started = 0;
    try {
        fs::path workingDirectory = installDirectory;
        if (!launchInfo->workingDirectory.empty()) {
            workingDirectory /= relativeFromConfig(launchInfo->workingDirectory, "working directory");
        }
        workingDirectory = fs::absolute(workingDirectory).lexically_normal();
        // Zero or negative counts still start one instance; for example, count 0 gives 1.
        const int instances = std::max(count, 1);
        const fs::path executable = workingDirectory / relativeFromConfig(launchInfo->executable, "executable");

        if (!util::isValidUtf8(launchInfo->arguments)) {
            diag::logError("Game launch arguments are not valid UTF-8");
            return 0;
        }
        const std::vector<std::string> arguments = splitCommandLineArguments(launchInfo->arguments);
        // Downloaded files carry no permissions of their own; the configured game must be runnable.
        platform::ensureExecutable(executable);

        for (int instance = 0; instance < instances; ++instance) {
            // A fresh failure record per attempt, so one failed start neither stops nor affects
            // the next.
            platform::LaunchFailure failure;
            if (start(executable, arguments, workingDirectory, &failure)) {
                ++started;
                if (failure.throughElevationPrompt) {
                    diag::logInfo(
                        "Game requested administrator rights; launch continued through the Windows UAC prompt");
                }
            } else {
                diag::logError("{}", platform::launchFailureText(failure, "game"));
            }
        }
        if (started > 0) diag::logInfo("Successfully launched {} game instance(s)", started);
    } catch (const std::exception& error) {
        diag::logError("Game launch failed: {}", error.what());
    }
    // An exception thrown after some starts still returns how many had already started.
    return started;
}

}  // namespace quenra::game
