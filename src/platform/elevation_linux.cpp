/*
 * Restarts the patcher as root through pkexec and reports the outcome. relaunchElevated looks up
 * its own path and finds pkexec and env on the search path. It builds an argument list that
 * re-exports the display variables through env, spawns pkexec from the executable's folder and
 * waits for it; the exit status decides success. Each failure fills in ElevationFailure, which
 * elevationFailureText turns into a log line.
 */
#include "platform/elevation.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <vector>

#include <unistd.h>

#include <fmt/format.h>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/process_launch.h"

namespace quenra::platform {
namespace {

// pkexec's own exit statuses: the prompt was dismissed, or authorisation failed.
constexpr int kPromptDismissed = 126;
constexpr int kNotAuthorised = 127;

// Tries each PATH entry in order, falling back to /usr/bin:/bin when PATH is unset. Only absolute
// entries are tried, so an empty or relative entry never resolves against the working directory.
// An empty path means nothing matched.
std::filesystem::path findOnSearchPath(std::string_view name) {
    const char* searchPath = std::getenv("PATH");
    std::string_view rest = searchPath ? searchPath : "/usr/bin:/bin";
    while (true) {
        const auto colon = rest.find(':');
        const std::string_view folder = rest.substr(0, colon);
        if (!folder.empty() && folder.front() == '/') {
            const auto candidate = std::filesystem::path(folder) / name;
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        }
        if (colon == std::string_view::npos) return {};
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

// Uses the effective rather than the real user id, so a set-user-id start also counts as elevated.
bool isProcessElevated() { return ::geteuid() == 0; }

std::optional<std::filesystem::path> invokingUserStateBase() {
    const std::optional<InvokingUser> user = invokingUser();
    if (!user) return std::nullopt;
    // E.g. a home of /home/player gives /home/player/.local/state.
    return user->home / ".local" / "state";
}

bool relaunchElevated(ElevationFailure* failure) {
    auto fail = [&](int code, std::string text) {
        if (failure) *failure = {code, std::move(text)};
        return false;
    };
    const auto executable = executablePath();
    if (executable.empty()) return fail(0, "the patcher's own path is unknown");
    const auto pkexec = findOnSearchPath("pkexec");
    if (pkexec.empty()) return fail(2, "pkexec was not found on the search path");
    const auto env = findOnSearchPath("env");
    if (env.empty()) return fail(2, "env was not found on the search path");

    // pkexec clears the environment; env carries the display variables across, each as its own
    // argument, so nothing is ever interpreted by a shell.
    std::vector<std::string> arguments = {env.string()};
    // Unset variables are left out; a set one becomes an argument such as DISPLAY=:0.
    for (const char* name : {"DISPLAY", "XAUTHORITY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR"}) {
        if (auto value = environmentVariable(name)) arguments.push_back(std::string(name) + "=" + *value);
    }
    arguments.push_back(executable.string());
    arguments.push_back("--elevated");

    LaunchFailure launchFailure;
    const auto child = spawnProcess(pkexec, arguments, executable.parent_path(), &launchFailure);
    if (!child) {
        return fail(launchFailure.errorNumber,
                    launchFailure.call + " failed: " + systemErrorText(launchFailure.errorNumber));
    }
    const auto status = waitForProcess(*child);
    if (!status) return fail(0, "the authorisation prompt could not be awaited");
    // Only these two statuses count as refusals; any other status, nonzero included, counts as the
    // copy having run.
    if (*status == kPromptDismissed || *status == kNotAuthorised) {
        return fail(*status, "the authorisation prompt was declined or failed");
    }
    return true;
}

std::string elevationFailureText(const ElevationFailure& failure) {
    return fmt::format("Elevation was declined or failed with system error {} ({})", failure.code, failure.text);
}

}  // namespace quenra::platform
