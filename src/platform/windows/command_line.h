#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// Windows command lines: the text a new process gets, which its runtime splits back into
// arguments (blanks separate, double quotes group, backslashes before a quote escape it).
namespace quenra::platform::windows {

// One argument in the form that splits back to exactly `argument`: unchanged when it holds no
// blank or quote and is not empty, else quoted with the backslashes before quotes doubled.
std::wstring quoteCommandLineArgument(std::wstring_view argument);

// The arguments after the program, each quoted as needed and separated by one space.
std::wstring commandLineArguments(const std::vector<std::wstring>& arguments);

// A double quote, the program path, a double quote; then, when there are arguments, one space and
// `commandLineArguments`.
std::wstring programCommandLine(const std::filesystem::path& program, const std::vector<std::wstring>& arguments);

}  // namespace quenra::platform::windows
