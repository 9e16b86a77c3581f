/*
 * Checks standardErrorIsTerminal and standardErrorColumns by swapping the process's standard error
 * handle. It first points it at a file, then at no handle, then at a console output buffer. A file
 * or a missing handle must give no terminal and no width. A console must count as a terminal whose
 * width is its visible window. For example, window Left 0 and Right 119 give 120 columns.
 */
#include "platform/terminal.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

// Points standard error somewhere else for one scope.
class StandardErrorRedirect {
public:
    explicit StandardErrorRedirect(HANDLE handle) : previous_(::GetStdHandle(STD_ERROR_HANDLE)) {
        ::SetStdHandle(STD_ERROR_HANDLE, handle);
    }
    ~StandardErrorRedirect() { ::SetStdHandle(STD_ERROR_HANDLE, previous_); }
    StandardErrorRedirect(const StandardErrorRedirect&) = delete;
    StandardErrorRedirect& operator=(const StandardErrorRedirect&) = delete;

private:
    HANDLE previous_;
};

TEST(WindowsTerminal, FileOrMissingStandardErrorIsNoTerminal) {
    const auto file = wintest::makeTempFolder("terminal") / L"stderr.txt";
    HANDLE handle = ::CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    {
        StandardErrorRedirect redirect(handle);
        EXPECT_FALSE(standardErrorIsTerminal());
        EXPECT_FALSE(standardErrorColumns().has_value());
    }
    ::CloseHandle(handle);
    // This redirect lasts to the end of the test. Its destructor restores the saved standard error
    // handle.
    StandardErrorRedirect none(nullptr);
    EXPECT_FALSE(standardErrorIsTerminal());
    EXPECT_FALSE(standardErrorColumns().has_value());
}

HANDLE openConsoleOutput() {
    return ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(WindowsTerminal, ConsoleIsATerminalWithItsWidth) {
    HANDLE console = openConsoleOutput();
    // Without a console of its own (output to a pipe), the test makes one.
    const bool madeConsole = console == INVALID_HANDLE_VALUE && ::AllocConsole();
    if (madeConsole) console = openConsoleOutput();
    if (console == INVALID_HANDLE_VALUE) GTEST_SKIP() << "no console can be attached here (Wine without a terminal)";
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const bool known = ::GetConsoleScreenBufferInfo(console, &info);
    {
        StandardErrorRedirect redirect(console);
        EXPECT_TRUE(standardErrorIsTerminal());
        // When the buffer information cannot be read, only the terminal answer is checked.
        if (known) {
            EXPECT_EQ(standardErrorColumns(), info.srWindow.Right - info.srWindow.Left + 1);
        }
    }
    ::CloseHandle(console);
    if (madeConsole) ::FreeConsole();
}

}  // namespace
}  // namespace quenra::platform
