// Records how it was started, for tests of process starts:
//   echo_arguments <outputFile> [arguments...]
// writes, as UTF-8 lines, its current directory and then every argument after the output file,
// then its elevation as "elevated" or "limited". The file appears complete (written beside it,
// then renamed). Exit code: the number of arguments after the output file; 100 on bad use.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/windows/wide_text.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 2) return 100;
    const std::wstring output = arguments[1];

    std::wstring text;
    std::wstring directory(32768, L'\0');
    directory.resize(::GetCurrentDirectoryW(static_cast<DWORD>(directory.size()), directory.data()));
    text += directory + L"\n";
    for (int index = 2; index < count; ++index) text += std::wstring(arguments[index]) + L"\n";
    text += quenra::platform::isProcessElevated() ? L"elevated\n" : L"limited\n";

    const auto utf8 = quenra::platform::windows::utf8FromWide(text);
    if (!utf8) return 100;
    const std::wstring partial = output + L".partial";
    HANDLE file =
        ::CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 100;
    DWORD written = 0;
    const bool ok =
        ::WriteFile(file, utf8->data(), static_cast<DWORD>(utf8->size()), &written, nullptr) && written == utf8->size();
    ::CloseHandle(file);
    if (!ok || !::MoveFileExW(partial.c_str(), output.c_str(), MOVEFILE_REPLACE_EXISTING)) return 100;
    return count - 2;
}
