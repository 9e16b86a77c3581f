#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Shared helpers of the Windows tests (run under Wine in CI).
namespace quenra::wintest {

// The private folder that the test process uses as TEMP, TMP and LOCALAPPDATA (set before any test).
const std::filesystem::path& isolatedRoot();

// A fresh, empty folder below the isolated root; unique per call.
std::filesystem::path makeTempFolder(const char* hint = "t");

// Folder of the helper programs built from tests/windows/programs/ (beside the test executable).
std::filesystem::path testProgramsDir();

// True when the tests run under Wine rather than on Windows itself.
bool runningUnderWine();

// A helper program running as a child of the test. The destructor ends it if it still runs.
class ChildProcess {
public:
    // Starts `program` with `arguments`; valid() tells whether it started.
    ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool valid() const { return process_ != nullptr; }
    std::uint32_t id() const { return id_; }
    // Waits for the end; answers the exit code, or -1 when it was not started.
    int wait();
    // Waits at most `milliseconds`; empty when it is still running then.
    std::optional<int> waitFor(std::uint32_t milliseconds);

private:
    void* process_ = nullptr;
    std::uint32_t id_ = 0;
};

// A helper program that says when it is ready and ends when told, through two named events whose
// names it gets as arguments: `leading` arguments, the ready event's name, the stop event's name,
// then `trailing` arguments. The destructor tells it to stop and waits for it.
class SignalledHelper {
public:
    SignalledHelper(const std::filesystem::path& program, const std::vector<std::wstring>& leading,
                    const std::vector<std::wstring>& trailing = {});
    ~SignalledHelper();
    SignalledHelper(const SignalledHelper&) = delete;
    SignalledHelper& operator=(const SignalledHelper&) = delete;

    // True once the helper is ready; false when it ended first or never started.
    bool waitUntilReady();
    // Tells the helper to stop; answers its exit code.
    int stopAndWait();

private:
    std::wstring readyName_;
    std::wstring stopName_;
    void* ready_;
    void* stop_;
    ChildProcess child_;
};

// Starts `program` with `arguments` and waits for it to end. Answers its exit code, or -1 when it
// could not be started.
int runProgram(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

// Writes `bytes` to `file`, replacing it; throws on failure (tests only).
void writeFile(const std::filesystem::path& file, const std::string& bytes);

// The whole content of `file`; throws when it cannot be read (tests only).
std::string readFile(const std::filesystem::path& file);

// Sets (or, given nothing, removes) an environment variable for one scope and restores it after.
class ScopedEnvironmentVariable {
public:
    ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    std::wstring name_;
    std::optional<std::wstring> previous_;
};

}  // namespace quenra::wintest
