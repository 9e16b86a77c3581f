// Exercises the elevated restart from a program of its own:
//   relaunch_elevated                 restarts itself through relaunchElevated; exit code 0 when the
//                                     copy was started, else the failure code (1223: declined).
//   relaunch_elevated --elevated      (the copy) writes "<current directory>\n<elevated|limited>\n"
//                                     to the file named by QUENRA_TEST_RECORD and ends.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/windows/wide_text.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments) return 100;
    if (count == 1) {
        quenra::platform::ElevationFailure failure;
        return quenra::platform::relaunchElevated(&failure) ? 0 : failure.code;
    }
    if (count != 2 || std::wstring(arguments[1]) != L"--elevated") return 100;

    std::wstring record(32768, L'\0');
    record.resize(::GetEnvironmentVariableW(L"QUENRA_TEST_RECORD", record.data(), static_cast<DWORD>(record.size())));
    std::wstring directory(32768, L'\0');
    directory.resize(::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    const auto text = quenra::platform::windows::utf8FromWide(
        directory + L"\n" + (quenra::platform::isProcessElevated() ? L"elevated\n" : L"limited\n"));
    const std::wstring partial = record + L".partial";
    HANDLE file =
        ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!text || file == INVALID_HANDLE_VALUE) return 100;
    DWORD written = 0;
    ::WriteFile(file, text->data(), static_cast<DWORD>(text->size()), &written, nullptr);
    ::CloseHandle(file);
    return ::MoveFileExW(partial.c_str(), record.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 100;
}
