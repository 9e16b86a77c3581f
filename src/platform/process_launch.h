#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Starting other programs. Arguments always travel as separate entries of the new program's
// argument vector, never through a shell command line; the program is named by its path (no search
// through PATH). The new program inherits the environment and no descriptors beyond its standard
// streams. Callable from any thread; nothing here throws.
namespace quenra::platform {

using ProcessId = int;

// Why a start failed: the system call that failed ("fork", "setsid", "chdir", "execve",
// "posix_spawn", ...) and its error number.
struct LaunchFailure {
    std::string call;
    int errorNumber = 0;
    // Set by a start that succeeded only through the system's elevation prompt (Windows' "runas"
    // for a program that requires administrator rights); never set on Linux.
    bool throughElevationPrompt = false;
};

// The log text for a failed start of `what` ("game"): "{call}({what}) failed with system error
// {number} ({text})" on Linux; the Windows build uses its own texts for CreateProcessW and for a
// refused or failed elevation prompt.
std::string launchFailureText(const LaunchFailure& failure, std::string_view what);

// Starts `program` with `arguments` (argument 0 is the program path) in `workingDirectory` (the
// current one when empty), detached from this process: in a session of its own with no
// controlling terminal, not a child of this process (nothing has to wait for it, and it outlives
// this process), standard input, output and error on /dev/null. Answers true once the program is
// running; false with `failure` filled when any step up to and including the exec failed.
bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, LaunchFailure* failure = nullptr);

// The game's start: like startDetached, but never with more rights than the player's own. On
// Windows an elevated patcher starts the program with the token of the desktop's shell (the player
// who is logged on, without elevation), so the game neither runs elevated nor as the administrator
// account whose password was typed; a program that itself asks for administrator rights still goes
// through the prompt. Without a desktop shell it starts as startDetached does. Elsewhere the same
// as startDetached.
bool startDetachedAsPlayer(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, LaunchFailure* failure = nullptr);

// Starts `program` with `arguments` in `workingDirectory` (the current one when empty) as a child
// of this process that shares its standard streams. Answers the child's id, or empty with
// `failure` filled. The caller owns the child: waitForProcess collects it.
std::optional<ProcessId> spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory, LaunchFailure* failure = nullptr);

// Waits until a child of this process ends. Answers its exit code, 128 plus the signal number when
// a signal ended it, or empty when it is no child of this process.
std::optional<int> waitForProcess(ProcessId process);

}  // namespace quenra::platform
