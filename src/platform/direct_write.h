#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// Overwriting a file in place, for the rare file that cannot be replaced by a rename (the game's
// settings file while something holds it). Nothing here throws.
namespace quenra::platform {

// Which system call failed ("open", "write", "fsync") and its error number.
struct DirectWriteFailure {
    std::string call;
    int errorNumber = 0;
};

// Creates or truncates `target`, writes all of `bytes` and flushes them to disk. Readers that hold
// the file open keep it. On failure, `failure` names the call; a failed "open" changed nothing,
// any later failure may have left the file truncated or partly written.
bool overwriteInPlace(const std::filesystem::path& target, std::string_view bytes,
                      DirectWriteFailure* failure = nullptr);

}  // namespace quenra::platform
