/*
 * Tests the Windows side of the process-information functions: environment variables read and
 * written as UTF-8 over the wide Win32 API, system error numbers and their texts, process and
 * thread ids, a millisecond clock and debugger output. Each test either checks a wrapper against
 * the Win32 call it stands beside or round-trips a value through it.
 */
#include "platform/process_info.h"

#include <gtest/gtest.h>

#include <thread>

#include <windows.h>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

TEST(WindowsProcessInfo, EnvironmentCarriesUtf8ThroughUtf16) {
    const std::string value =
        "C:\\Spiele\\\xC3\x9C"
        "ber \xF0\x9F\x8E\xAE";
    // The value is read back twice, through the wrapper and through the raw wide call, so it is
    // checked both as UTF-8 and as the UTF-16 text Windows actually stored; the four-byte sequence
    // must become a surrogate pair.
    ASSERT_TRUE(setEnvironmentVariable("QUENRA_TEST_VALUE", value.c_str()));
    EXPECT_EQ(environmentVariable("QUENRA_TEST_VALUE"), value);
    // GetEnvironmentVariableW returns 0 on failure and otherwise the length without the
    // terminator, so a result above zero means the value fitted in the 64 units.
    wchar_t wide[64] = {};
    ASSERT_GT(::GetEnvironmentVariableW(L"QUENRA_TEST_VALUE", wide, 64), 0u);
    EXPECT_EQ(std::wstring(wide), L"C:\\Spiele\\\u00DCber \U0001F3AE");
}

TEST(WindowsProcessInfo, UnsetEmptyAndLongVariables) {
    EXPECT_FALSE(environmentVariable("QUENRA_TEST_NEVER_SET").has_value());
    ASSERT_TRUE(setEnvironmentVariable("QUENRA_TEST_EMPTY", ""));
    // An empty value reads back as no value, so a caller cannot tell empty from unset.
    EXPECT_FALSE(environmentVariable("QUENRA_TEST_EMPTY").has_value());
    // Longer than the first read buffer.
    const std::string longValue(5000, 'x');
    ASSERT_TRUE(setEnvironmentVariable("QUENRA_TEST_LONG", longValue.c_str()));
    EXPECT_EQ(environmentVariable("QUENRA_TEST_LONG"), longValue);
}

TEST(WindowsProcessInfo, InvalidTextIsRefusedNotStored) {
    EXPECT_FALSE(setEnvironmentVariable("QUENRA_TEST_BAD", "\xFF\xFE"));
    // A name that is not valid UTF-8 is refused as well as such a value.
    EXPECT_FALSE(setEnvironmentVariable("QUENRA\xC3", "x"));
    EXPECT_FALSE(environmentVariable("QUENRA_TEST_BAD").has_value());
    EXPECT_FALSE(environmentVariable("\xC3").has_value());
    // A value holding an unpaired surrogate has no UTF-8 form.
    const std::wstring broken(1, L'\xD800');
    // The raw wide call is used because the UTF-8 wrapper could not express this value.
    ASSERT_TRUE(::SetEnvironmentVariableW(L"QUENRA_TEST_SURROGATE", broken.c_str()));
    EXPECT_FALSE(environmentVariable("QUENRA_TEST_SURROGATE").has_value());
}

TEST(WindowsProcessInfo, ErrorNumbersAndTextsAreWindowsOnes) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    // ERROR_ACCESS_DENIED is 5, so lastSystemError passes the thread's last-error number through
    // unchanged.
    EXPECT_EQ(lastSystemError(), 5);
    EXPECT_FALSE(systemErrorText(ERROR_ACCESS_DENIED).empty());
    EXPECT_NE(systemErrorText(ERROR_ACCESS_DENIED), systemErrorText(ERROR_FILE_NOT_FOUND));
}

TEST(WindowsProcessInfo, IdsAreTheSystemOnes) {
    EXPECT_EQ(currentProcessId(), ::GetCurrentProcessId());
    std::uint32_t other = 0;
    // The id is read on a second thread and must differ from the id read on this one.
    std::thread([&] { other = currentThreadId(); }).join();
    EXPECT_NE(other, 0u);
    EXPECT_NE(other, currentThreadId());
}

TEST(WindowsProcessInfo, TickCountNeverGoesBackwards) {
    const auto first = monotonicMilliseconds();
    ::Sleep(1);
    // EXPECT_GE lets two reads within one clock step return the same value.
    EXPECT_GE(monotonicMilliseconds(), first);
}

TEST(WindowsProcessInfo, DebuggerOutputAcceptsAnyLine) {
    // There are no expectations: the test passes if none of these calls fails, including an empty
    // line and a 9-byte view with a zero byte inside it.
    writeDebuggerOutput("[INFO] a line for the debugger\n");
    writeDebuggerOutput("");
    writeDebuggerOutput(std::string_view("with\0zero", 9));
}

}  // namespace
}  // namespace quenra::platform
