#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Real child processes for tests: run a program and collect its output, or run a function in a
// forked child (optionally after dropping root privileges to "nobody").
namespace quenra::test {

struct ProcessResult {
    int exitCode = -1;     // exit status, or -1 when killed by a signal
    int signal = 0;        // the signal that ended it, 0 otherwise
    std::string output;    // standard output and standard error, interleaved
};

// Runs `program` with `arguments`, `environment` entries added to (or, with an empty value,
// removed from) this process's environment, in `workingDirectory` when given. Waits for the end.
ProcessResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment = {},
                         const std::filesystem::path& workingDirectory = {});

// Runs `body` in a forked child and answers its exit code (the body's result), or -1 on a crash.
// With `asNobody`, the child first switches to the unprivileged user "nobody" (tests run as root
// in CI, and root ignores file modes).
int runInChild(const std::function<int()>& body, bool asNobody = false);

// Whether a switch to "nobody" is possible (running as root and the user exists).
bool canDropPrivileges();

}  // namespace quenra::test
