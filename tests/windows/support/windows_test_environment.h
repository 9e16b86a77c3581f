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

// Starts `program` with `arguments` (quoted for the Windows command line) and waits for it to end.
// Answers its exit code, or -1 when it could not be started.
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
