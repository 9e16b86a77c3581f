#include "platform/process_launch.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/windows/wide_text.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

std::filesystem::path echoProgram() { return wintest::testProgramsDir() / L"echo_arguments.exe"; }

std::string utf8(const std::filesystem::path& path) { return *windows::utf8FromWide(path.native()); }

// A detached program is nobody's child: its record file is the only sign that it ran.
std::optional<std::string> waitForRecord(const std::filesystem::path& record) {
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (std::filesystem::exists(record)) return wintest::readFile(record);
        ::Sleep(10);
    }
    return std::nullopt;
}

TEST(WindowsProcessLaunch, DetachedStartPassesEveryArgumentAndTheWorkingDirectory) {
    const auto folder = wintest::makeTempFolder("launch");
    const auto workingDirectory = folder / L"Game Folder (x86)";
    std::filesystem::create_directory(workingDirectory);
    const auto record = folder / L"record.txt";
    const std::vector<std::string> arguments = {utf8(record),
                                                "-windowed",
                                                "two words",
                                                "\"quoted\"",
                                                "trailing\\",
                                                "",
                                                "\xC3\xBC"
                                                "ber"};

    LaunchFailure failure;
    ASSERT_TRUE(startDetached(echoProgram(), arguments, workingDirectory, &failure))
        << failure.call << " " << failure.errorNumber;
    const auto text = waitForRecord(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, utf8(workingDirectory) +
                         "\n-windowed\ntwo words\n\"quoted\"\ntrailing\\\n\n\xC3\xBC"
                         "ber\n" +
                         (isProcessElevated() ? "elevated\n" : "limited\n"));
}

TEST(WindowsProcessLaunch, SpawnedChildIsCollectedWithItsExitCode) {
    const auto folder = wintest::makeTempFolder("spawn");
    const auto record = folder / L"record.txt";
    LaunchFailure failure;
    const auto child = spawnProcess(echoProgram(), {utf8(record), "a", "b", "c"}, {}, &failure);
    ASSERT_TRUE(child.has_value()) << failure.call << " " << failure.errorNumber;
    EXPECT_EQ(waitForProcess(*child), 3);
    EXPECT_TRUE(std::filesystem::exists(record));
    // Collected once only; an id that is no child of ours has nothing to wait for.
    EXPECT_FALSE(waitForProcess(*child).has_value());
    EXPECT_FALSE(waitForProcess(static_cast<ProcessId>(::GetCurrentProcessId())).has_value());
}

TEST(WindowsProcessLaunch, FailuresNameTheCallAndTheWindowsError) {
    const auto folder = wintest::makeTempFolder("fail");
    const struct {
        std::filesystem::path program;
        std::filesystem::path workingDirectory;
        int errorNumber;
    } cases[] = {
        {folder / L"missing.exe", {}, ERROR_FILE_NOT_FOUND},
        {echoProgram(), folder / L"missing folder", ERROR_DIRECTORY},
    };
    for (const auto& testCase : cases) {
        LaunchFailure failure;
        EXPECT_FALSE(startDetached(testCase.program, {}, testCase.workingDirectory, &failure));
        EXPECT_EQ(failure.call, "CreateProcessW");
        EXPECT_EQ(failure.errorNumber, testCase.errorNumber);
        LaunchFailure spawnFailure;
        EXPECT_FALSE(spawnProcess(testCase.program, {}, testCase.workingDirectory, &spawnFailure).has_value());
        EXPECT_EQ(spawnFailure.errorNumber, testCase.errorNumber);
    }
}

TEST(WindowsProcessLaunch, ArgumentsThatAreNotUtf8StartNothing) {
    LaunchFailure failure;
    EXPECT_FALSE(startDetached(echoProgram(), {"\xFF"}, {}, &failure));
    EXPECT_EQ(failure.errorNumber, ERROR_NO_UNICODE_TRANSLATION);
}

// A program that asks for administrator rights is started through the shell's "runas" verb when
// the direct start answers that it needs elevation.
TEST(WindowsProcessLaunch, ProgramThatRequiresAdministratorStillStarts) {
    const auto folder = wintest::makeTempFolder("admin");
    const auto record = folder / L"record.txt";
    LaunchFailure failure;
    ASSERT_TRUE(startDetached(wintest::testProgramsDir() / L"echo_arguments_as_admin.exe", {utf8(record), "x y"},
                              folder, &failure))
        << failure.call << " " << failure.errorNumber;
    // An elevated caller creates it directly; a limited one only through the prompt, which the
    // caller logs from this flag.
    EXPECT_EQ(failure.throughElevationPrompt, !isProcessElevated());
    const auto text = waitForRecord(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->find("\nx y\n"), std::string::npos) << *text;
}

// The game's start from a patcher that is not elevated is a plain detached start.
TEST(WindowsProcessLaunch, GameStartOfALimitedPatcherIsAPlainStart) {
    const auto folder = wintest::makeTempFolder("player");
    const auto record = folder / L"record.txt";
    LaunchFailure failure;
    if (isProcessElevated()) GTEST_SKIP() << "the tests run elevated";
    ASSERT_TRUE(startDetachedAsPlayer(echoProgram(), {utf8(record), "--realm"}, folder, &failure))
        << failure.call << " " << failure.errorNumber;
    const auto text = waitForRecord(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, utf8(folder) + "\n--realm\nlimited\n");
}

// An elevated patcher (one started through the prompt to patch a protected folder) starts the game
// without its elevation, as the player logged on to the desktop.
TEST(WindowsProcessLaunch, GameStartOfAnElevatedPatcherIsNotElevated) {
    if (!::GetShellWindow()) GTEST_SKIP() << "no desktop shell whose token the game could take";
    const auto folder = wintest::makeTempFolder("elevated-player");
    const auto record = folder / L"record.txt";
    // Started the way a patcher restarts itself elevated: through "runas", waited for here.
    const std::filesystem::path helper = wintest::testProgramsDir() / L"start_as_player_as_admin.exe";
    const std::wstring parameters = L"\"" + echoProgram().native() + L"\" \"" + record.native() + L"\" --realm";
    SHELLEXECUTEINFOW request{};
    request.cbSize = sizeof(request);
    request.fMask = SEE_MASK_NOASYNC | SEE_MASK_NOCLOSEPROCESS;
    request.lpVerb = L"runas";
    request.lpFile = helper.c_str();
    request.lpParameters = parameters.c_str();
    request.nShow = SW_HIDE;
    ASSERT_TRUE(::ShellExecuteExW(&request)) << ::GetLastError();
    ASSERT_NE(request.hProcess, nullptr);
    ASSERT_EQ(::WaitForSingleObject(request.hProcess, 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD exitCode = 0;
    ::GetExitCodeProcess(request.hProcess, &exitCode);
    ::CloseHandle(request.hProcess);
    const int code = static_cast<int>(exitCode);
    if (code == 20) GTEST_SKIP() << "a program asking for administrator rights does not run elevated here";
    ASSERT_EQ(code, 0) << "the failing call's error number";
    const auto text = waitForRecord(record);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(text->substr(text->rfind('\n', text->size() - 2) + 1), "limited\n") << *text;
}

}  // namespace
}  // namespace quenra::platform
