#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process_launch.h"
#include "remote/configuration.h"

// Starting the game client once the patch run is complete. Runs on the UI thread (the play button's
// click); the caller sets its exit request when at least one instance started. Logs its outcome.
namespace quenra::game {

// Starts `program` with `arguments` (argument 0 excluded) in `workingDirectory`; answers whether it
// runs, else fills `failure`. The default is platform::startDetached: the game gets its own
// session, outlives the patcher and inherits none of its descriptors.
using ProcessStarter =
    std::function<bool(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                       const std::filesystem::path& workingDirectory, platform::LaunchFailure* failure)>;

// Splits a Windows-style arguments text into words: blanks (space, tab) separate words outside
// double quotes; double quotes group and are removed ("" inside quotes is one literal quote);
// 2n backslashes before a quote give n backslashes and the quote groups, 2n+1 give n backslashes
// and a literal quote; backslashes elsewhere are literal. No shell ever sees the text.
std::vector<std::string> splitCommandLineArguments(std::string_view text);

// Starts the configured game `count` times (values below 2 mean once), each attempt independent
// of the others. `launchInfo` is the configuration's gameLaunchInfo (nothing refuses the launch);
// `patchingComplete` must come from a fresh progress snapshot: not idle, no failures and every file
// completed. The working directory is installDirectory / launchInfo->workingDirectory, and the
// executable is resolved below it. Answers how many instances started.
int launchGame(const std::optional<remote::GameLaunchInfo>& launchInfo, const std::filesystem::path& installDirectory,
               bool patchingComplete, int count, const ProcessStarter& starter = {});

}  // namespace quenra::game
