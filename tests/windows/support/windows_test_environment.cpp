// Test entry point for the Windows tests: points TEMP, TMP and LOCALAPPDATA at a private folder so
// that no test touches the real user's folders, then runs GoogleTest.
#include "support/windows_test_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include <windows.h>

#include "platform/windows/command_line.h"

namespace quenra::wintest {
namespace {

// A function-local static; it stays empty until isolateEnvironment sets it from main before any
// test runs.
std::filesystem::path& rootStorage() {
    static std::filesystem::path root;
    return root;
}

std::filesystem::path moduleFolder() {
    std::wstring buffer(32768, L'\0');
    // 32768 characters covers the longest extended-length path; the answer is the number of
    // characters copied.
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    buffer.resize(length);
    return std::filesystem::path(buffer).parent_path();
}

void isolateEnvironment() {
    std::wstring base(MAX_PATH + 1, L'\0');
    // An empty answer means GetTempPathW failed, and the executable's folder becomes the parent
    // instead.
    base.resize(::GetTempPathW(static_cast<DWORD>(base.size()), base.data()));
    const std::filesystem::path parent = base.empty() ? moduleFolder() : std::filesystem::path(base);
    // The process id plus the tick count keeps runs apart, e.g. quenra-wintest-4120-91234567.
    const auto unique = std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount64());
    const auto root = parent / (L"quenra-wintest-" + unique);
    std::filesystem::create_directories(root / L"temp");
    std::filesystem::create_directories(root / L"localappdata");
    // The variables set below reach child programs too: ChildProcess passes no environment block,
    // so children inherit this process's.
    rootStorage() = root;
    ::SetEnvironmentVariableW(L"TEMP", (root / L"temp").c_str());
    ::SetEnvironmentVariableW(L"TMP", (root / L"temp").c_str());
    ::SetEnvironmentVariableW(L"LOCALAPPDATA", (root / L"localappdata").c_str());
}

}  // namespace

const std::filesystem::path& isolatedRoot() { return rootStorage(); }

std::filesystem::path makeTempFolder(const char* hint) {
    static std::atomic<unsigned> counter{0};
    // One atomic counter across all hints, so the third call overall with "helper-run" gives
    // work/helper-run-3. remove_all clears any leftover from an earlier run.
    auto folder = rootStorage() / L"work" / (std::string(hint) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path testProgramsDir() { return moduleFolder(); }

bool runningUnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    // Wine's ntdll exports wine_get_version; the Windows one does not.
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

namespace {

// Event names unique to this process and call, in the session's namespace.
std::wstring uniqueEventName(const wchar_t* what) {
    static std::atomic<unsigned> counter{0};
    // For example "Local\QuenraPatcherTest.4120.ready.1". One counter serves every kind, so even a
    // helper's ready and stop events differ in number.
    return L"Local\\QuenraPatcherTest." + std::to_wstring(::GetCurrentProcessId()) + L"." + what + L"." +
           std::to_wstring(++counter);
}

// Leading {hold, lockFile} with trailing {release} gives "hold lockFile ready stop release", the
// order hold_instance_lock expects.
std::vector<std::wstring> helperArguments(std::vector<std::wstring> leading, const std::wstring& ready,
                                          const std::wstring& stop, const std::vector<std::wstring>& trailing) {
    leading.push_back(ready);
    leading.push_back(stop);
    leading.insert(leading.end(), trailing.begin(), trailing.end());
    return leading;
}

}  // namespace

// The child opens both events by name, so they are made here as manual-reset events that start
// unset, and their names go on the child's command line.
SignalledHelper::SignalledHelper(const std::filesystem::path& program, const std::vector<std::wstring>& leading,
                                 const std::vector<std::wstring>& trailing)
    : readyName_(uniqueEventName(L"ready")),
      stopName_(uniqueEventName(L"stop")),
      ready_(::CreateEventW(nullptr, TRUE, FALSE, readyName_.c_str())),
      stop_(::CreateEventW(nullptr, TRUE, FALSE, stopName_.c_str())),
      child_(program, helperArguments(leading, readyName_, stopName_, trailing)) {}

SignalledHelper::~SignalledHelper() {
    // Signals stop first, so a child waiting on the stop event ends by itself before the event
    // handles are closed.
    stopAndWait();
    ::CloseHandle(ready_);
    ::CloseHandle(stop_);
}

bool SignalledHelper::waitUntilReady() {
    if (!child_.valid()) return false;
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, child_.id());
    HANDLE handles[2] = {ready_, process};
    // Waiting on the child as well means a helper that exits without signalling returns false
    // instead of blocking forever. If both are signalled, the ready event at index 0 is reported.
    const DWORD which = ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    ::CloseHandle(process);
    return which == WAIT_OBJECT_0;
}

int SignalledHelper::stopAndWait() {
    ::SetEvent(stop_);
    // Returns the child's exit code. A second call, as from the destructor, returns it at once
    // because the child has already ended.
    return child_.wait();
}

ChildProcess::ChildProcess(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    // The program and its arguments quoted into one line. CreateProcessW may write into this
    // buffer, so it gets data() rather than a constant string.
    std::wstring commandLine = platform::windows::programCommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &process)) {
        // On failure no handle is stored, so wait() and waitFor() answer -1.
        return;
    }
    ::CloseHandle(process.hThread);
    process_ = process.hProcess;
    id_ = process.dwProcessId;
}

ChildProcess::~ChildProcess() {
    if (!process_) return;
    // A child still running is terminated with exit code 99 and waited for, so none outlives the
    // test or keeps files open in the folder main deletes.
    if (::WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        ::TerminateProcess(process_, 99);
        ::WaitForSingleObject(process_, INFINITE);
    }
    ::CloseHandle(process_);
}

int ChildProcess::wait() {
    if (!process_) return -1;
    ::WaitForSingleObject(process_, INFINITE);
    DWORD exitCode = 0;
    // -1 when the exit code cannot be read.
    return ::GetExitCodeProcess(process_, &exitCode) ? static_cast<int>(exitCode) : -1;
}

std::optional<int> ChildProcess::waitFor(std::uint32_t milliseconds) {
    if (!process_) return -1;
    // nullopt means still running after the timeout. A child that never started gives -1, as in
    // wait().
    if (::WaitForSingleObject(process_, milliseconds) != WAIT_OBJECT_0) return std::nullopt;
    DWORD exitCode = 0;
    return ::GetExitCodeProcess(process_, &exitCode) ? static_cast<int>(exitCode) : -1;
}

int runProgram(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    ChildProcess child(program, arguments);
    // -1 when the program could not be started.
    return child.wait();
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Checked after the write, so a failed open and a failed write both throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    // Binary mode with no newline translation, so comparisons of CR LF text are exact.
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

ScopedEnvironmentVariable::ScopedEnvironmentVariable(std::wstring name, const std::optional<std::wstring>& value)
    : name_(std::move(name)) {
    std::wstring buffer(32768, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name_.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    // A length of 0 means unset or empty, and a length not below the buffer size means it did not
    // fit. Both leave previous_ empty, so the destructor removes the variable.
    if (length > 0 && length < buffer.size()) previous_ = buffer.substr(0, length);
    ::SetEnvironmentVariableW(name_.c_str(), value ? value->c_str() : nullptr);
}

// Puts back the saved value, or removes the variable when none was saved.
ScopedEnvironmentVariable::~ScopedEnvironmentVariable() {
    ::SetEnvironmentVariableW(name_.c_str(), previous_ ? previous_->c_str() : nullptr);
}

}  // namespace quenra::wintest

int main(int argc, char** argv) {
    // Runs before InitGoogleTest, so every test and every child program sees the private folders.
    quenra::wintest::isolateEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Setting QUENRA_KEEP_TEST_FILES keeps the root for inspection. Removal errors are ignored, so
    // a file still held open does not change the result.
    if (!std::getenv("QUENRA_KEEP_TEST_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(quenra::wintest::isolatedRoot(), ignored);
    }
    return result;
}
