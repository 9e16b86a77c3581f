/*
 * Tests processesHoldingFile, which lists the processes that have a file open. FileHolder starts
 * the hold_file.exe helper with pipes as its standard input and output and waits for it to write
 * "ready", after which the file is known to be open; destroying the holder closes the child's
 * input, which releases it, and waits for it to end. Tests that need the Restart Manager skip
 * under Wine; the ones for unusable paths run everywhere.
 */
#include "platform/processes.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

constexpr const char* kNoRestartManager =
    "the Restart Manager is a stub under Wine: it never reports the processes that hold a file";

// A hold_file.exe child that keeps `file` open until the test closes the child's standard input.
class FileHolder {
public:
    explicit FileHolder(const std::filesystem::path& file) {
        // Both pipes are created inheritable so that the child can receive its ends of them.
        SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        // On failure the constructor returns early with ready_ false; the destructor closes only
        // handles that are set.
        if (!CreatePipe(&childInput, &inputWriter_, &inheritable, 0)) return;
        if (!CreatePipe(&outputReader_, &childOutput, &inheritable, 0)) return;
        // The parent's ends are kept out of the child; if the child inherited the write end of its
        // own input, closing it here would never give the child end-of-file.
        SetHandleInformation(inputWriter_, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(outputReader_, HANDLE_FLAG_INHERIT, 0);

        const auto program = wintest::testProgramsDir() / L"hold_file.exe";
        // Both paths are quoted so that spaces in the temporary folder survive the command line.
        std::wstring commandLine = L"\"" + program.native() + L"\" \"" + file.native() + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process{};
        // bInheritHandles is TRUE so that the pipe ends named in startup reach the child.
        if (CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                           &process)) {
            CloseHandle(process.hThread);
            process_ = process.hProcess;
            processId_ = process.dwProcessId;
        }
        // The parent drops its copies of the child's ends, so if the child dies without writing,
        // ReadFile fails instead of blocking forever.
        CloseHandle(childInput);
        CloseHandle(childOutput);
        char ready[6] = {};
        DWORD count = 0;
        // Ready only when the child started and its first read returned exactly the five bytes
        // "ready"; a short read or other text leaves it false.
        ready_ = process_ && ReadFile(outputReader_, ready, 5, &count, nullptr) && count == 5 &&
                 std::string(ready, 5) == "ready";
    }

    // The input is closed before the wait: the child holds the file until its input ends, so
    // waiting first would never return.
    ~FileHolder() {
        if (inputWriter_) CloseHandle(inputWriter_);
        if (process_) {
            WaitForSingleObject(process_, INFINITE);
            CloseHandle(process_);
        }
        if (outputReader_) CloseHandle(outputReader_);
    }

    bool ready() const { return ready_; }
    std::uint32_t processId() const { return processId_; }

private:
    // Write end of the child's standard input; closing it is the signal to let go of the file.
    HANDLE inputWriter_ = nullptr;
    // Read end of the child's output, used only for the "ready" message.
    HANDLE outputReader_ = nullptr;
    HANDLE process_ = nullptr;
    std::uint32_t processId_ = 0;
    bool ready_ = false;
};

TEST(WindowsProcesses, NamesTheProcessThatHoldsAFile) {
    if (wintest::runningUnderWine()) GTEST_SKIP() << kNoRestartManager;
    const auto file = wintest::makeTempFolder("held") / L"game.pak";
    wintest::writeFile(file, "data");
    FileHolder holder(file);
    ASSERT_TRUE(holder.ready());

    const auto holders = processesHoldingFile(file);
    // Exactly one holder is expected, and it must be the child, with a name.
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].processId, holder.processId());
    EXPECT_FALSE(holders[0].name.empty());
}

TEST(WindowsProcesses, TwoHoldersAreBothListed) {
    if (wintest::runningUnderWine()) GTEST_SKIP() << kNoRestartManager;
    const auto file = wintest::makeTempFolder("held-twice") / L"game.pak";
    wintest::writeFile(file, "data");
    FileHolder first(file);
    // Two separate children each hold the same file open.
    FileHolder second(file);
    ASSERT_TRUE(first.ready() && second.ready());

    const auto holders = processesHoldingFile(file);
    ASSERT_EQ(holders.size(), 2u);
    // The order of the two entries is not checked; the names match because both run hold_file.exe.
    EXPECT_EQ(holders[0].name, holders[1].name);
}

TEST(WindowsProcesses, FileNobodyHoldsHasNoHolders) {
    if (wintest::runningUnderWine()) GTEST_SKIP() << kNoRestartManager;
    const auto file = wintest::makeTempFolder("free") / L"game.pak";
    wintest::writeFile(file, "data");
    // A file nobody holds gives an empty list rather than an error.
    EXPECT_TRUE(processesHoldingFile(file).empty());
}

TEST(WindowsProcesses, UnusablePathsHaveNoHolders) {
    // These never reach the Restart Manager, so they hold under Wine too.
    EXPECT_TRUE(processesHoldingFile(std::filesystem::path()).empty());
    // Six wide units, the fifth a zero: a path with an embedded null character.
    EXPECT_TRUE(processesHoldingFile(std::filesystem::path(std::wstring(L"C:\\a\0b", 6))).empty());
    // A file that does not exist has no holders.
    EXPECT_TRUE(processesHoldingFile(wintest::makeTempFolder("missing") / L"missing.pak").empty());
}

}  // namespace
}  // namespace quenra::platform
