// Test program with a version resource (versioned_program.rc). It also stands in for a patcher
// executable that the replacement helper script swaps in and starts:
//   --updated        writes "<own path>.update-ok" (version text and CR LF) and exits 0, unless a
//                    file "updated-exit-code.txt" beside the program holds a number: then it exits
//                    with that number and writes nothing
//   --update-failed  writes "<own path>.update-failed-seen" and exits 0
//   anything else    exits 0
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "program_arguments.h"

namespace {

std::wstring ownPath() {
    std::wstring buffer(32768, L'\0');
    buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
    return buffer;
}

bool writeText(const std::wstring& path, const std::string& text) {
    std::ofstream out(std::filesystem::path(path), std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char**) {
    const std::wstring self = ownPath();
    if (argc < 2 || self.empty()) return 0;
    const std::wstring mode = argumentAt(1);
    if (mode == L"--updated") {
        const std::wstring folder = self.substr(0, self.find_last_of(L'\\') + 1);
        std::ifstream exitCode(std::filesystem::path(folder + L"updated-exit-code.txt"));
        int code = 0;
        if (exitCode >> code) return code;
        return writeText(self + L".update-ok", "2.5.7.11\r\n") ? 0 : 1;
    }
    if (mode == L"--update-failed") return writeText(self + L".update-failed-seen", "seen\r\n") ? 0 : 1;
    return 0;
}
