// Test program: holds a file open until its standard input closes.
// Usage: hold_file.exe <file>
// Prints "ready" once the file is open; exits 2 when it cannot open the file.
#include <cstdio>

#include <windows.h>

#include "program_arguments.h"

int main(int argc, char**) {
    if (argc < 2) return 2;
    const HANDLE file = CreateFileW(argumentAt(1).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 2;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    char byte = 0;
    DWORD count = 0;
    while (ReadFile(input, &byte, 1, &count, nullptr) && count > 0) {
    }
    CloseHandle(file);
    return 0;
}
