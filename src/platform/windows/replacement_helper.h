#pragma once

#include <filesystem>
#include <string>

// The command script that swaps the patcher's executable after this process has ended, and its
// start through the system command interpreter. The script takes three arguments: the downloaded
// executable (source), the running one (target) and the system directory (where ping.exe lives).
// It waits for the old process to end, moves the target to "<target>.old", moves the source into
// its place, starts it with "--updated" and waits for it; when "<target>.update-ok" then exists it
// cleans up, otherwise it puts the old executable back and starts it with "--update-failed".
// Callable from any thread; nothing here throws.
namespace quenra::platform::windows {

// The script's bytes: 51 lines, each ending in CR LF, no byte-order mark.
const std::string& replacementHelperScript();

// Writes the script to `scriptPath`, replacing any file there. The bytes go to a temporary file in
// the same folder first, so a script under its final name is always complete. False with `error`
// set when it could not be written; nothing is left behind then.
bool writeReplacementHelper(const std::filesystem::path& scriptPath, std::string& error);

// The system directory (GetSystemDirectoryW); empty when the system does not give one that fits
// 32,767 characters.
std::filesystem::path systemDirectory();

// The command line that runs `script` with its three arguments through `commandInterpreter`:
//   "<cmd.exe>" /D /S /C ""<script>" "<source>" "<target>" "<system directory>""
// /D skips the interpreter's AutoRun commands; /S strips only the outer pair of quotes, so each
// path reaches the script as one argument, spaces and parentheses included. Paths are not escaped.
std::wstring replacementHelperCommandLine(const std::filesystem::path& commandInterpreter,
                                          const std::filesystem::path& script, const std::filesystem::path& source,
                                          const std::filesystem::path& target,
                                          const std::filesystem::path& systemDirectory);

// Starts the script detached, without a window, in the script's folder, through "cmd.exe" of
// `systemDirectory`, and does not wait for it. False with `error` set when a path is empty (an
// empty system directory included), when a path holds a character that the command interpreter
// would not take literally (a double quote or a percent sign), or when CreateProcessW fails; the
// last gives "CreateProcessW(update helper) failed: {GetLastError in decimal}".
bool launchReplacementHelper(const std::filesystem::path& script, const std::filesystem::path& source,
                             const std::filesystem::path& target, const std::filesystem::path& systemDirectory,
                             std::string& error);

// The same with the system directory of systemDirectory().
bool launchReplacementHelper(const std::filesystem::path& script, const std::filesystem::path& source,
                             const std::filesystem::path& target, std::string& error);

}  // namespace quenra::platform::windows
