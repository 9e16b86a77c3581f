#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// The replacement helper: a POSIX sh script that swaps the patcher's executable after this process
// has exited, and the acknowledgement by which a freshly installed patcher confirms its start.
//
// The script takes three arguments: the new executable (source), the installed executable
// (target) and the pause in seconds before its first step and between tries. It
//   1. waits one pause, so that the old patcher can exit;
//   2. deletes the acknowledgement "<target>.update-ok" left from an earlier run; if it stays: failed;
//   3. deletes an old backup "<target>.old";
//   4. backup_loop: moves the target to the backup, up to 30 tries with a pause between; then failed;
//   5. copy_loop: moves the source to the target, up to 30 tries; then rollback;
//   6. copied: runs the target from its folder with "--updated" and waits for it;
//   7. confirmed (the acknowledgement exists): deletes acknowledgement, backup, source and itself,
//      exit code 0;
//   8. cancelled (no acknowledgement, exit code 0): deletes source and itself, exit code 0; the new
//      executable and the backup stay;
//   9. rollback: moves the backup over the target (failing that: failed), deletes the backup name;
//  10. failed: starts the target from its folder with "--update-failed" without waiting, exit
//      code 1; source and script stay.
// Paths travel only as arguments; the script never builds a command from them.
namespace quenra::update {

// The pause that the production helper uses, in seconds.
inline constexpr std::string_view kHelperPauseSeconds = "1";

// The interpreter that runs the script.
inline constexpr std::string_view kHelperShell = "/bin/sh";

// The script text (LF line ends: the shell would read a CR as part of a word).
std::string replacementHelperScript();

// Writes the script to `scriptPath`, replacing any file there. On failure the partial file is
// removed; "Unable to write update helper: {}" is logged at ERROR for an exception.
bool writeReplacementHelperScript(const std::filesystem::path& scriptPath);

// Starts `shell` with the script and its three arguments, detached (own session, no terminal,
// standard streams on /dev/null), in the script's folder; does not wait for it. Every path must be
// absolute. Failures are logged at ERROR as "{call}(update helper) failed: {errno} ({text})".
bool launchReplacementHelperScript(const std::filesystem::path& shell, const std::filesystem::path& scriptPath,
                                   const std::filesystem::path& source, const std::filesystem::path& target,
                                   std::string_view pauseSeconds);

// "<executable>.update-ok", the file whose existence the helper tests.
std::filesystem::path acknowledgementPathFor(const std::filesystem::path& executable);

// Writes `versionText` and CR LF to the acknowledgement of `executable` and logs
// "Successful updated startup acknowledged" at INFO. False when `executable` is empty or the file
// cannot be written. Called on the main thread of a patcher started with "--updated".
bool acknowledgeUpdatedStartup(const std::filesystem::path& executable, std::string_view versionText);

}  // namespace quenra::update
