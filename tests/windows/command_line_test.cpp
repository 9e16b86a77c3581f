/*
 * Tests how arguments are quoted into a Windows command line, then checks the result against the
 * system's own splitter. The expected forms leave words without spaces, tabs or quotes untouched,
 * including a trailing backslash. Any other word is wrapped in quotes, escaping each quote and
 * doubling the backslashes that run up to a quote or to the closing quote. programCommandLine must
 * always quote the program and join the arguments with single spaces.
 */
#include "platform/windows/command_line.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

namespace quenra::platform::windows {
namespace {

// CommandLineToArgvW serves as the reference parser; the words are copied out before LocalFree
// releases the array it returned.
std::vector<std::wstring> splitBySystem(const std::wstring& commandLine) {
    int count = 0;
    wchar_t** split = ::CommandLineToArgvW(commandLine.c_str(), &count);
    std::vector<std::wstring> words(split, split + count);
    ::LocalFree(split);
    return words;
}

TEST(WindowsCommandLine, ArgumentsAreQuotedOnlyWhenNeeded) {
    const struct {
        std::wstring argument;
        std::wstring quoted;
    } cases[] = {
        {L"-windowed", L"-windowed"},
        {L"C:\\Games\\Quenra\\", L"C:\\Games\\Quenra\\"},
        {L"", L"\"\""},
        {L"two words", L"\"two words\""},
        {L"tab\there", L"\"tab\there\""},
        {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
        {L"ends in\\", L"\"ends in\\\\\""},
        {L"a\\\\\"b", L"\"a\\\\\\\\\\\"b\""},
        {L"(x86) & more", L"\"(x86) & more\""},
    };
    for (const auto& testCase : cases) {
        EXPECT_EQ(quoteCommandLineArgument(testCase.argument), testCase.quoted);
    }
}

// Whatever the arguments hold, the system splits the command line back into exactly them.
TEST(WindowsCommandLine, SystemSplitsTheCommandLineBackIntoTheArguments) {
    // Spaces and parentheses in both folder names make the program path need quotes.
    const std::filesystem::path program = L"C:\\Program Files (x86)\\Quenra (test)\\game client.exe";
    const std::vector<std::wstring> arguments = {
        L"-server=eu1",          L"",       L"with space", L"\"quoted\"", L"back\\slash\\", L"\\\\server\\share dir\\",
        L"\u00FCber \U0001F3AE", L"a\\\"b", L"%PATH%"};
    const std::wstring commandLine = programCommandLine(program, arguments);
    const auto split = splitBySystem(commandLine);
    // The program counts as the first word, so a lost or extra quote shows up as a size mismatch,
    // and the whole line is printed.
    ASSERT_EQ(split.size(), arguments.size() + 1) << commandLine;
    EXPECT_EQ(split[0], program.native());
    for (std::size_t index = 0; index < arguments.size(); ++index) {
        EXPECT_EQ(split[index + 1], arguments[index]) << index;
    }
}

TEST(WindowsCommandLine, ProgramIsAlwaysQuotedAndNoTrailingSpaceWithoutArguments) {
    EXPECT_EQ(programCommandLine(L"C:\\Game\\game.exe", {}), L"\"C:\\Game\\game.exe\"");
    EXPECT_EQ(programCommandLine(L"C:\\My Game (1)\\game.exe", {L"-a", L"b c"}),
              L"\"C:\\My Game (1)\\game.exe\" -a \"b c\"");
    EXPECT_EQ(commandLineArguments({}), L"");
    // An empty argument must still appear as a pair of quotes, or the splitter would drop it and
    // shift every later word.
    EXPECT_EQ(commandLineArguments({L"", L"x"}), L"\"\" x");
}

}  // namespace
}  // namespace quenra::platform::windows
