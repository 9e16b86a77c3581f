#include "platform/process_launch.h"

#include <map>
#include <mutex>

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/elevation.h"
#include "platform/windows/command_line.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace quenra::platform {
namespace {

using windows::UniqueHandle;

// ERROR_ELEVATION_REQUIRED, which MinGW's headers do not name.
constexpr DWORD kElevationRequired = 740;

void setFailure(LaunchFailure* failure, const char* call, DWORD errorNumber) {
    if (failure) {
        failure->call = call;
        failure->errorNumber = static_cast<int>(errorNumber);
    }
}

std::optional<std::vector<std::wstring>> wideArguments(const std::vector<std::string>& arguments) {
    std::vector<std::wstring> wide;
    wide.reserve(arguments.size());
    for (const std::string& argument : arguments) {
        auto converted = windows::wideFromUtf8(argument);
        if (!converted) return std::nullopt;
        wide.push_back(std::move(*converted));
    }
    return wide;
}

// Handles of started children by id, so waitForProcess can collect exactly those.
struct Children {
    std::mutex mutex;
    std::map<ProcessId, HANDLE> handles;
};

Children& children() {
    static auto* instance = new Children();
    return *instance;
}

// The program's own path names it (no search); the command line is built from the arguments.
std::optional<PROCESS_INFORMATION> createProcess(const std::filesystem::path& program,
                                                 const std::vector<std::wstring>& arguments,
                                                 const std::filesystem::path& workingDirectory, DWORD* error) {
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    std::wstring commandLine = windows::programCommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                          workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup, &process)) {
        *error = ::GetLastError();
        return std::nullopt;
    }
    return process;
}

// A program whose manifest asks for administrator rights cannot be created directly; the shell
// starts it through the elevation prompt instead.
bool startThroughElevationPrompt(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                                 const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    const std::wstring parameters = windows::commandLineArguments(arguments);
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    request.lpVerb = L"runas";
    request.lpFile = program.c_str();
    request.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    request.lpDirectory = workingDirectory.empty() ? nullptr : workingDirectory.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&request)) {
        setFailure(failure, "ShellExecuteExW", ::GetLastError());
        return false;
    }
    if (failure) failure->throughElevationPrompt = true;
    if (request.hProcess) ::CloseHandle(request.hProcess);
    return true;
}

// The primary token of the desktop's shell, which runs as the logged-on player without elevation.
UniqueHandle shellUserToken(DWORD* error) {
    DWORD shellProcessId = 0;
    if (HWND shell = ::GetShellWindow()) ::GetWindowThreadProcessId(shell, &shellProcessId);
    if (shellProcessId == 0) {
        *error = ERROR_NOT_FOUND;
        return {};
    }
    UniqueHandle shellProcess(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellProcessId));
    HANDLE shellToken = nullptr;
    if (!shellProcess.valid() || !::OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, &shellToken)) {
        *error = ::GetLastError();
        return {};
    }
    UniqueHandle ownedShellToken(shellToken);
    HANDLE primary = nullptr;
    constexpr DWORD kAccess =
        TOKEN_QUERY | TOKEN_DUPLICATE | TOKEN_ASSIGN_PRIMARY | TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID;
    if (!::DuplicateTokenEx(shellToken, kAccess, nullptr, SecurityImpersonation, TokenPrimary, &primary)) {
        *error = ::GetLastError();
        return {};
    }
    return UniqueHandle(primary);
}

bool startWithShellUserToken(const std::filesystem::path& program, const std::vector<std::wstring>& arguments,
                             const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    DWORD error = ERROR_SUCCESS;
    UniqueHandle token = shellUserToken(&error);
    if (!token.valid()) {
        setFailure(failure, "GetShellWindow", error);
        return false;
    }
    std::wstring commandLine = windows::programCommandLine(program, arguments);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // No environment given: the player's own, made from their profile (their %LOCALAPPDATA%).
    if (!::CreateProcessWithTokenW(token.get(), 0, program.c_str(), commandLine.data(), CREATE_UNICODE_ENVIRONMENT,
                                   nullptr, workingDirectory.empty() ? nullptr : workingDirectory.c_str(), &startup,
                                   &process)) {
        error = ::GetLastError();
        // The game's own manifest asks for administrator rights: that is the game's choice.
        if (error == kElevationRequired) {
            return startThroughElevationPrompt(program, arguments, workingDirectory, failure);
        }
        setFailure(failure, "CreateProcessWithTokenW", error);
        return false;
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace

bool startDetachedAsPlayer(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    if (!isProcessElevated()) return startDetached(program, arguments, workingDirectory, failure);
    const auto wide = wideArguments(arguments);
    if (!wide) {
        setFailure(failure, "CreateProcessWithTokenW", ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    // Without a desktop shell (another shell program, or none, as under Wine) there is no player's
    // token to take; the game then starts as this process does rather than not at all.
    if (!::GetShellWindow()) return startDetached(program, arguments, workingDirectory, failure);
    return startWithShellUserToken(program, *wide, workingDirectory, failure);
}

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    const auto wide = wideArguments(arguments);
    if (!wide) {
        setFailure(failure, "CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
        return false;
    }
    DWORD error = ERROR_SUCCESS;
    const auto process = createProcess(program, *wide, workingDirectory, &error);
    if (process) {
        // Nothing waits for it: it runs on after this process ends.
        ::CloseHandle(process->hThread);
        ::CloseHandle(process->hProcess);
        return true;
    }
    if (error == kElevationRequired) return startThroughElevationPrompt(program, *wide, workingDirectory, failure);
    setFailure(failure, "CreateProcessW", error);
    return false;
}

std::optional<ProcessId> spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    const auto wide = wideArguments(arguments);
    if (!wide) {
        setFailure(failure, "CreateProcessW", ERROR_NO_UNICODE_TRANSLATION);
        return std::nullopt;
    }
    DWORD error = ERROR_SUCCESS;
    // No handle is inherited: a console child shares this process's console, which carries the
    // standard streams.
    const auto process = createProcess(program, *wide, workingDirectory, &error);
    if (!process) {
        setFailure(failure, "CreateProcessW", error);
        return std::nullopt;
    }
    ::CloseHandle(process->hThread);
    const auto id = static_cast<ProcessId>(process->dwProcessId);
    auto& known = children();
    std::lock_guard lock(known.mutex);
    known.handles[id] = process->hProcess;
    return id;
}

std::optional<int> waitForProcess(ProcessId process) {
    HANDLE handle = nullptr;
    {
        auto& known = children();
        std::lock_guard lock(known.mutex);
        const auto found = known.handles.find(process);
        if (found == known.handles.end()) return std::nullopt;
        handle = found->second;
        known.handles.erase(found);
    }
    UniqueHandle owned(handle);
    if (::WaitForSingleObject(handle, INFINITE) != WAIT_OBJECT_0) return std::nullopt;
    DWORD exitCode = 0;
    if (!::GetExitCodeProcess(handle, &exitCode)) return std::nullopt;
    return static_cast<int>(exitCode);
}

std::string launchFailureText(const LaunchFailure& failure, std::string_view what) {
    const auto number = static_cast<unsigned long>(static_cast<DWORD>(failure.errorNumber));
    if (failure.call == "ShellExecuteExW") return fmt::format("Elevated {} launch failed with {}", what, number);
    return fmt::format("{}({}) failed with {}", failure.call, what, number);
}

}  // namespace quenra::platform
