/*
 * Windows side of elevation. It checks whether the process token is elevated, and it restarts the
 * executable through the shell's "runas" verb, which shows the elevation prompt. Each failure
 * carries the Windows error code and its text.
 */
#include "platform/elevation.h"

#include <windows.h>
#include <shellapi.h>

#include <fmt/format.h>

#include "platform/paths.h"
#include "platform/windows/unique_handle.h"
#include "platform/windows/wide_text.h"

namespace quenra::platform {
namespace {

// Fills the failure, when one is given, from a Windows error code, and always returns false so
// that callers can return its result directly.
bool fail(ElevationFailure* failure, DWORD code) {
    if (failure) {
        failure->code = static_cast<int>(code);
        failure->text = windows::windowsErrorText(code);
    }
    return false;
}

}  // namespace

// No separate base for the invoking user's state is reported on this platform.
std::optional<std::filesystem::path> invokingUserStateBase() { return std::nullopt; }

bool isProcessElevated() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    // Closes the token on every return below.
    windows::UniqueHandle owned(token);
    TOKEN_ELEVATION elevation{};
    DWORD size = 0;
    if (!::GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) return false;
    return elevation.TokenIsElevated != 0;
}

// The shell shows the elevation prompt and starts the copy; 1223 (ERROR_CANCELLED) means the user
// declined. The copy runs the whole start-up again; "--elevated" is only a marker in its command line.
bool relaunchElevated(ElevationFailure* failure) {
    const std::filesystem::path executable = executablePath();
    if (executable.empty()) {
        const DWORD error = ::GetLastError();
        // executablePath gave nothing. Its last error is used when set, else ERROR_FILE_NOT_FOUND,
        // so the failure always has a nonzero code.
        return fail(failure, error != ERROR_SUCCESS ? error : ERROR_FILE_NOT_FOUND);
    }
    const std::filesystem::path directory = executable.parent_path();
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    // NOASYNC makes the call finish before it returns. NOCLOSEPROCESS hands back the new process's
    // handle, which is closed at once because nothing waits on the copy.
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    request.lpVerb = L"runas";
    request.lpFile = executable.c_str();
    request.lpParameters = L"--elevated";
    request.lpDirectory = directory.c_str();
    request.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&request)) return fail(failure, ::GetLastError());
    if (request.hProcess) ::CloseHandle(request.hProcess);
    return true;
}

std::string elevationFailureText(const ElevationFailure& failure) {
    // The code goes back through DWORD so that an error stored as a negative int prints as its
    // unsigned Windows value.
    return fmt::format("Elevation was declined or failed with Windows error {}",
                       static_cast<unsigned long>(static_cast<DWORD>(failure.code)));
}

}  // namespace quenra::platform

