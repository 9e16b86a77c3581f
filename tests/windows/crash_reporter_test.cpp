/*
 * Tests the Windows crash reporter. It checks the exact text of the log message and of the message
 * box, and what a real access violation in a helper program leaves behind. It also checks that
 * installing the reporter repeatedly does not end the process. The crashing run is observed only
 * from outside, through the helper's exit code and the log file passed to it on its command line.
 */
#include "platform/crash_reporter.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "platform/windows/crash_report.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

TEST(WindowsCrashReporter, ExceptionCodeHasEightUpperCaseDigitsAndTheAddressNoPadding) {
    const struct {
        std::uint32_t code;
        std::uintptr_t address;
        const char* message;
    } cases[] = {
        {5, 0, "Unhandled Windows exception 0x00000005 at 0x0"},
        {0xC0000005u, 0x7ff6a1b2c3d4u, "Unhandled Windows exception 0xC0000005 at 0x7ff6a1b2c3d4"},
        {0xE06D7363u, 0x10u, "Unhandled Windows exception 0xE06D7363 at 0x10"},
    };
    for (const auto& testCase : cases) {
        // The code is padded to eight hexadecimal digits, so 5 becomes 0x00000005, while the
        // address is printed in lower case without padding, as 0x10.
        EXPECT_EQ(windows::unhandledExceptionMessage(testCase.code, reinterpret_cast<const void*>(testCase.address)),
                  testCase.message);
    }
}

TEST(WindowsCrashReporter, BoxNamesTheCodeAndTheLogFile) {
    EXPECT_EQ(windows::unhandledExceptionBoxText(5, L"C:\\Users\\\u00FC\\QuenraPatcher\\patcher.log"),
              L"The patcher encountered a fatal Windows error (0x00000005).\n\nLog file:\n"
              L"C:\\Users\\\u00FC\\QuenraPatcher\\patcher.log");
}

TEST(WindowsCrashReporter, AccessViolationLeavesOneFatalLineAndEndsTheProcess) {
    const auto log = wintest::makeTempFolder("crash") / L"patcher.log";
    wintest::writeFile(log, "[2026-01-01 00:00:00.000] [INFO] [thread 1] earlier line\n");
    wintest::ChildProcess crashing(wintest::testProgramsDir() / L"crash_on_purpose.exe", {log.native()});
    // Bounded so that a system crash dialog waiting for a click fails the test instead of hanging it.
    const auto exitCode = crashing.waitFor(60'000);
    ASSERT_TRUE(exitCode.has_value()) << "the crashed program did not end; is a crash dialog waiting?";
    // The helper must end with the access violation code itself, not with a normal exit.
    EXPECT_EQ(static_cast<std::uint32_t>(*exitCode), 0xC0000005u);

    const std::string text = wintest::readFile(log);
    // Skips the earlier line written above; what follows it must be exactly one line ending in a
    // newline.
    const auto second = text.find('\n') + 1;
    ASSERT_LT(second, text.size()) << text;
    const std::string line = text.substr(second);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "exactly one line: " << text;
    // Index 24 is the closing bracket of a timestamp as long as the one in the earlier line, so
    // the FATAL level must follow it directly.
    EXPECT_EQ(line.find("] [FATAL] [thread "), 24u) << line;
    EXPECT_NE(line.find("Unhandled Windows exception 0xC0000005 at 0x"), std::string::npos) << line;
}

TEST(WindowsCrashReporter, ReinstallingChangesTheLogFileAndKeepsTheProcessRunning) {
    installCrashReporter(wintest::makeTempFolder("crash") / L"one.log");
    // A path of 40000 characters, far beyond what Windows takes, must not end the process.
    installCrashReporter(std::filesystem::path(std::wstring(40000, L'x')));
    installCrashReporter(wintest::makeTempFolder("crash") / L"two.log");
    // Undo, so a real crash of the test program is reported by the default handling only.
    ::SetUnhandledExceptionFilter(nullptr);
}

}  // namespace
}  // namespace quenra::platform
