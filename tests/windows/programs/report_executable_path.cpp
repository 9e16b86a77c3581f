// Writes the path that executablePath() answers, as UTF-8, to the file named by its one argument.
// Exit codes: 0 written, 2 bad arguments, 3 empty answer, 4 cannot write.
#include <cstdio>

#include <windows.h>
#include <shellapi.h>

#include "platform/paths.h"
#include "platform/windows/wide_text.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 2) return 2;
    const std::filesystem::path output(arguments[1]);
    ::LocalFree(arguments);

    const auto path = quenra::platform::executablePath();
    if (path.empty()) return 3;
    const auto text = quenra::platform::windows::utf8FromWide(path.native());
    if (!text) return 3;
    std::FILE* file = ::_wfopen(output.c_str(), L"wb");
    if (!file) return 4;
    const bool written = std::fwrite(text->data(), 1, text->size(), file) == text->size();
    return std::fclose(file) == 0 && written ? 0 : 4;
}
