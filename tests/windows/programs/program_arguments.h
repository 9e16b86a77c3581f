#pragma once

#include <string>

#include <windows.h>
#include <shellapi.h>

// The test programs' command-line arguments as UTF-16, without needing a wide entry point.
inline std::wstring argumentAt(int index) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    std::wstring argument = arguments && index < count ? arguments[index] : L"";
    if (arguments) LocalFree(arguments);
    return argument;
}
