#include "platform/windows/command_line.h"

namespace quenra::platform::windows {

std::wstring quoteCommandLineArgument(std::wstring_view argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes count only before a quote: there each one is doubled and the quote escaped.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    // The closing quote follows: trailing backslashes are doubled so they do not escape it.
    quoted.append(backslashes * 2, L'\\');
    quoted.push_back(L'"');
    return quoted;
}

std::wstring commandLineArguments(const std::vector<std::wstring>& arguments) {
    std::wstring text;
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        if (index > 0) text.push_back(L' ');
        text += quoteCommandLineArgument(arguments[index]);
    }
    return text;
}

std::wstring programCommandLine(const std::filesystem::path& program, const std::vector<std::wstring>& arguments) {
    std::wstring text = L"\"" + program.native() + L"\"";
    if (!arguments.empty()) text += L" " + commandLineArguments(arguments);
    return text;
}

}  // namespace quenra::platform::windows
