#pragma once

#include <filesystem>
#include <optional>
#include <string>

// Running with the rights needed to write the game folder.
namespace quenra::platform {

// True when the process runs with administrator rights (effective user id 0 here).
bool isProcessElevated();

// Why an elevated start did not happen: a number and its text, for the log.
struct ElevationFailure {
    int code = 0;
    std::string text;
};

// Starts the running executable again with administrator rights and the argument "--elevated",
// through the system's authorisation prompt (pkexec, found on the search path), keeping the display
// variables so the copy can open its window. Waits until the prompt has been answered and the
// elevated copy has run; answers true when it ran, false with `failure` when the prompt was
// declined or the start failed.
bool relaunchElevated(ElevationFailure* failure);

// The log details of a refused or failed elevated start: "Elevation was declined or failed with
// system error {code} ({text})" here, "... with Windows error {code}" on Windows.
std::string elevationFailureText(const ElevationFailure& failure);

// For an elevated copy started on behalf of another account (pkexec names it in PKEXEC_UID), that
// account's state base ($HOME/.local/state of its home folder), so the copy keeps the records of the
// player who started it; nothing otherwise (on Windows the elevated copy runs under the player's
// own account and folders).
std::optional<std::filesystem::path> invokingUserStateBase();

}  // namespace quenra::platform
