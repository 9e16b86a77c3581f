/*
 * Builds, writes and starts the command script that replaces the running executable. The script
 * text is joined once from kScriptLines with CR LF endings. writeReplacementHelper puts it on disk
 * through a ".tmp" sibling and a rename with MoveFileExW. launchReplacementHelper checks every
 * path, builds the command line with replacementHelperCommandLine, and starts cmd.exe from the
 * system directory, hidden and not waited for. Failures come back as text in the error string;
 * exceptions are caught and turned into that text as well.
 */
#include "platform/windows/replacement_helper.h"

#include <windows.h>

#include <array>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace quenra::platform::windows {
namespace {

// The start lines name the target's folder as "%~dp2." rather than "%~dp2": the same folder for
// cmd.exe, but without the trailing backslash that Wine's start reads as escaping the closing quote.
constexpr std::array<std::string_view, 51> kScriptLines = {
    R"(@echo off)",
    R"(setlocal)",
    R"(set "source=%~1")",
    R"(set "target=%~2")",
    R"(set "backup=%~2.old")",
    R"(set "ack=%~2.update-ok")",
    R"(set "systemdir=%~3")",
    R"("%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul)",
    R"(if exist "%ack%" del /q "%ack%" >nul 2>&1)",
    R"(if exist "%ack%" goto failed)",
    R"(if exist "%backup%" del /q "%backup%" >nul 2>&1)",
    R"(set attempts=0)",
    R"(:backup_loop)",
    R"(set /a attempts+=1)",
    R"(move /y "%target%" "%backup%" >nul 2>&1)",
    R"(if not errorlevel 1 goto backup_done)",
    R"(if %attempts% geq 30 goto failed)",
    R"("%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul)",
    R"(goto backup_loop)",
    R"(:backup_done)",
    R"(set attempts=0)",
    R"(:copy_loop)",
    R"(set /a attempts+=1)",
    R"(move /y "%source%" "%target%" >nul 2>&1)",
    R"(if not errorlevel 1 goto copied)",
    R"(if %attempts% geq 30 goto rollback)",
    R"("%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul)",
    R"(goto copy_loop)",
    R"(:copied)",
    R"(start "" /wait /d "%~dp2." "%target%" --updated)",
    R"(set "updated_exit=%errorlevel%")",
    R"(if exist "%ack%" goto confirmed)",
    R"(if "%updated_exit%"=="0" goto cancelled)",
    R"(goto rollback)",
    R"(:confirmed)",
    R"(del /q "%ack%" >nul 2>&1)",
    R"(del /q "%backup%" >nul 2>&1)",
    R"(del /q "%source%" >nul 2>&1)",
    R"(del /q "%~f0" >nul 2>&1)",
    R"(exit /b 0)",
    R"(:cancelled)",
    R"(del /q "%source%" >nul 2>&1)",
    R"(del /q "%~f0" >nul 2>&1)",
    R"(exit /b 0)",
    R"(:rollback)",
    R"(move /y "%backup%" "%target%" >nul 2>&1)",
    R"(if errorlevel 1 goto failed)",
    R"(del /q "%backup%" >nul 2>&1)",
    R"(:failed)",
    R"(start "" /d "%~dp2." "%target%" --update-failed)",
    R"(exit /b 1)",
};

// Room for 32,767 characters plus the terminator. A returned length at or above this is the size
// the call needed, not a result.
constexpr UINT kSystemDirectoryCapacity = 32768;
static_assert(sizeof(STARTUPINFOW) == 104, "the helper is started with the 64-bit start-up record");

// Owns a CreateFileW handle, whose failure value is INVALID_HANDLE_VALUE rather than null. close()
// can be called early so its result can be checked; after that the destructor does nothing.
class FileHandle {
public:
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    HANDLE get() const { return handle_; }
    bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    bool close() {
        if (handle_ == INVALID_HANDLE_VALUE) return true;
        const bool closed = CloseHandle(handle_) != FALSE;
        handle_ = INVALID_HANDLE_VALUE;
        return closed;
    }

private:
    HANDLE handle_;
};

// Reads GetLastError at the moment it is called, so it must follow the failing call directly. For
// example: "WriteFile failed with Windows error 5".
std::string windowsFailure(const char* call) {
    return fmt::format("{} failed with Windows error {}", call, static_cast<unsigned long>(GetLastError()));
}

// The command interpreter would read '"' as the end of a quoted argument and expand "%name%" even
// inside quotes; a path holding either would change what the script is told.
bool isLiteralForCommandInterpreter(const std::filesystem::path& path) {
    // A null character is refused as well, since the W calls would read the path only up to it.
    return path.native().find_first_of(L"\"%") == std::wstring::npos && path.native().find(L'\0') == std::wstring::npos;
}

}  // namespace

const std::string& replacementHelperScript() {
    // Built on first use and kept for the process. A function-local static is initialised once
    // even under concurrent first calls, so any thread may call this; the 51 lines give 51 CR LF
    // pairs.
    static const std::string script = [] {
        std::string text;
        for (const std::string_view line : kScriptLines) {
            text.append(line);
            text.append("\r\n");
        }
        return text;
    }();
    return script;
}

bool writeReplacementHelper(const std::filesystem::path& scriptPath, std::string& error) {
    error.clear();
    try {
        // A null character would end the path early in the W calls, so the file would land
        // somewhere other than asked.
        if (scriptPath.empty() || scriptPath.native().find(L'\0') != std::wstring::npos) {
            error = "the update helper path is empty or not a valid path";
            return false;
        }
        // Keeping the temporary next to the target keeps the final move within one volume, so it
        // is a rename rather than a copy.
        const std::wstring temporary = scriptPath.native() + L".tmp";
        const std::string& script = replacementHelperScript();
        {
            // Share mode 0 keeps other processes out while the bytes are written. CREATE_ALWAYS
            // truncates any temporary left by an earlier failed write.
            FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr));
            if (!file.isOpen()) {
                error = windowsFailure("CreateFileW");
                return false;
            }
            DWORD written = 0;
            // A short write counts as failure. The flush puts the bytes on disk before the rename
            // exposes them under the final name.
            const bool complete =
                WriteFile(file.get(), script.data(), static_cast<DWORD>(script.size()), &written, nullptr) &&
                written == script.size() && FlushFileBuffers(file.get());
            if (!complete) error = windowsFailure("WriteFile");
            // A close failure is reported only when the write succeeded, so the first error is the
            // one kept.
            if (!file.close() && complete) error = windowsFailure("CloseHandle");
            if (!error.empty()) {
                // The handle is closed by this point, so the delete can remove the file.
                DeleteFileW(temporary.c_str());
                return false;
            }
        }
        // MOVEFILE_WRITE_THROUGH makes the call return only after the move is on disk.
        if (!MoveFileExW(temporary.c_str(), scriptPath.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            error = windowsFailure("MoveFileExW");
            DeleteFileW(temporary.c_str());
            return false;
        }
        return true;
    } catch (const std::exception& failure) {
        error = failure.what();
        return false;
    }
}

std::filesystem::path systemDirectory() {
    try {
        std::vector<wchar_t> buffer(kSystemDirectoryCapacity);
        const UINT length = GetSystemDirectoryW(buffer.data(), kSystemDirectoryCapacity);
        // 0 means the call failed. A value at or above the capacity is the size it needed, which
        // means the buffer was too small.
        if (length == 0 || length >= kSystemDirectoryCapacity) return {};
        return std::filesystem::path(std::wstring(buffer.data(), length));
    } catch (...) {
        return {};
    }
}

std::wstring replacementHelperCommandLine(const std::filesystem::path& commandInterpreter,
                                          const std::filesystem::path& script, const std::filesystem::path& source,
                                          const std::filesystem::path& target,
                                          const std::filesystem::path& systemDirectory) {
    std::wstring line;
    line += L'"';
    line += commandInterpreter.native();
    line += L"\" /D /S /C \"\"";
    line += script.native();
    line += L"\" \"";
    line += source.native();
    line += L"\" \"";
    line += target.native();
    line += L"\" \"";
    line += systemDirectory.native();
    // The first quote closes the last argument; the second closes the outer pair that /S removes.
    line += L"\"\"";
    return line;
}

bool launchReplacementHelper(const std::filesystem::path& script, const std::filesystem::path& source,
                             const std::filesystem::path& target, const std::filesystem::path& systemDirectory,
                             std::string& error) {
    error.clear();
    try {
        const std::filesystem::path commandInterpreter =
            systemDirectory.empty() ? std::filesystem::path() : systemDirectory / L"cmd.exe";
        if (target.empty() || script.empty() || source.empty() || commandInterpreter.empty()) {
            error = "the update helper has no script, source, target or command interpreter path";
            return false;
        }
        // The system directory is checked through the interpreter path, which contains it.
        for (const auto* path : {&script, &source, &target, &commandInterpreter}) {
            if (!isLiteralForCommandInterpreter(*path)) {
                error = "an update helper path holds a character the command interpreter would not take literally";
                return false;
            }
        }

        // The fourth script argument is the folder that holds cmd.exe, so the ping.exe the script
        // calls comes from that same folder.
        std::wstring commandLine =
            replacementHelperCommandLine(commandInterpreter, script, source, target, commandInterpreter.parent_path());
        // A bare script name has no folder. Null is then passed, and the helper starts in this
        // process's current folder.
        const std::wstring workingFolder = script.parent_path().native();

        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        // wShowWindow is honoured only with STARTF_USESHOWWINDOW set.
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_HIDE;
        PROCESS_INFORMATION process{};
        // The full interpreter path as the application name keeps CreateProcessW from searching
        // for it. FALSE keeps this process's inheritable handles out of the helper, which keeps
        // running after this process has ended.
        if (!CreateProcessW(commandInterpreter.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                            CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT, nullptr,
                            workingFolder.empty() ? nullptr : workingFolder.c_str(), &startup, &process)) {
            error = fmt::format("CreateProcessW(update helper) failed: {}", static_cast<unsigned long>(GetLastError()));
            return false;
        }
        // Both handles are closed at once because the helper is never waited for or queried.
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return true;
    } catch (const std::exception& failure) {
        error = fmt::format("Unable to launch update helper: {}", failure.what());
        return false;
    }
}

bool launchReplacementHelper(const std::filesystem::path& script, const std::filesystem::path& source,
                             const std::filesystem::path& target, std::string& error) {
    // systemDirectory() may answer empty, and the other overload then fails with its empty-path
    // error.
    return launchReplacementHelper(script, source, target, systemDirectory(), error);
}

}  // namespace quenra::platform::windows
