/*
 * Checks the helper script that swaps a downloaded patcher executable in for the old one, the
 * command line that starts it, and what the script does on disk. The text and write tests compare
 * the script byte for byte and check the file it leaves, and the command-line tests start no
 * process. The probe and fixture tests launch the script for real and poll the folder with
 * eventually() for its effects. The fixture puts two copies of versioned_program.exe in place as
 * old and new executable, and an updated-exit-code.txt beside them chooses which branch of the
 * script runs.
 */
#include "platform/windows/replacement_helper.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "support/windows_test_environment.h"

namespace quenra::platform::windows {
namespace {

// The helper script as the replacement relies on it, line by line.
constexpr const char* kExpectedLines = R"(@echo off
setlocal
set "source=%~1"
set "target=%~2"
set "backup=%~2.old"
set "ack=%~2.update-ok"
set "systemdir=%~3"
"%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul
if exist "%ack%" del /q "%ack%" >nul 2>&1
if exist "%ack%" goto failed
if exist "%backup%" del /q "%backup%" >nul 2>&1
set attempts=0
:backup_loop
set /a attempts+=1
move /y "%target%" "%backup%" >nul 2>&1
if not errorlevel 1 goto backup_done
if %attempts% geq 30 goto failed
"%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul
goto backup_loop
:backup_done
set attempts=0
:copy_loop
set /a attempts+=1
move /y "%source%" "%target%" >nul 2>&1
if not errorlevel 1 goto copied
if %attempts% geq 30 goto rollback
"%systemdir%\ping.exe" -n 2 -w 1000 127.0.0.1 >nul
goto copy_loop
:copied
start "" /wait /d "%~dp2." "%target%" --updated
set "updated_exit=%errorlevel%"
if exist "%ack%" goto confirmed
if "%updated_exit%"=="0" goto cancelled
goto rollback
:confirmed
del /q "%ack%" >nul 2>&1
del /q "%backup%" >nul 2>&1
del /q "%source%" >nul 2>&1
del /q "%~f0" >nul 2>&1
exit /b 0
:cancelled
del /q "%source%" >nul 2>&1
del /q "%~f0" >nul 2>&1
exit /b 0
:rollback
move /y "%backup%" "%target%" >nul 2>&1
if errorlevel 1 goto failed
del /q "%backup%" >nul 2>&1
:failed
start "" /d "%~dp2." "%target%" --update-failed
exit /b 1
)";

// Puts a CR before every LF, the line ending the script is written with: "a\nb\n" becomes
// "a\r\nb\r\n".
std::string withCrLf(const std::string& text) {
    std::string converted;
    for (const char c : text) {
        if (c == '\n') converted += '\r';
        converted += c;
    }
    return converted;
}

// Waits for something another process does; the limit only keeps a broken run from hanging.
bool eventually(const std::function<bool()>& condition) {
    // Polls every 50 ms. Two minutes is longer than the script's own waits, which ping for about a
    // second per retry, up to 30 retries per loop.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

// The content of a file that another process may be moving; empty while it cannot be read.
std::optional<std::string> contentIfReadable(const std::filesystem::path& path) {
    // readFile throws when the file cannot be opened, for example while the script is moving it.
    // The empty answer compares unequal to any string, so the polled condition simply fails and is
    // tried again.
    try {
        return wintest::readFile(path);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The error_code overload makes a path that cannot be queried count as absent instead of throwing
// inside a polled condition.
bool pathExists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

TEST(WindowsReplacementHelper, ScriptIsTheFiftyOneLinesWithCrLf) {
    const std::string& script = replacementHelperScript();
    EXPECT_EQ(script, withCrLf(kExpectedLines));

    // Counts LF bytes and requires a CR before each one. The ASSERT keeps i - 1 from reading
    // before the start of the string.
    std::size_t lines = 0;
    for (std::size_t i = 0; i < script.size(); ++i) {
        if (script[i] != '\n') continue;
        ++lines;
        ASSERT_GT(i, 0u);
        EXPECT_EQ(script[i - 1], '\r') << "line " << lines;
    }
    // 51 LFs means the last line ends in CR LF too, which the next check confirms.
    EXPECT_EQ(lines, 51u);
    EXPECT_EQ(script.substr(script.size() - 2), "\r\n");
    // rfind with start position 0 only matches at offset 0.
    EXPECT_EQ(script.rfind("@echo off", 0), 0u) << "no byte-order mark or other prefix";
}

TEST(WindowsReplacementHelper, WritesTheScriptBytesOverAnOlderFile) {
    const auto folder = wintest::makeTempFolder("helper-write");
    const auto script = folder / L".QuenraPatcher.update.42.cmd";
    // 10000 bytes is more than the script, so a write that did not truncate would leave x's after
    // it.
    wintest::writeFile(script, std::string(10000, 'x'));

    std::string error;
    ASSERT_TRUE(writeReplacementHelper(script, error)) << error;
    EXPECT_EQ(wintest::readFile(script), replacementHelperScript());
    // One entry means the write left no other file beside the script.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
}

TEST(WindowsReplacementHelper, UnwritableScriptPathFailsAndLeavesNothing) {
    const auto folder = wintest::makeTempFolder("helper-unwritable");
    std::string error;
    // The parent folder does not exist.
    EXPECT_FALSE(writeReplacementHelper(folder / L"missing" / L"helper.cmd", error));
    EXPECT_FALSE(error.empty());
    // Empty path.
    EXPECT_FALSE(writeReplacementHelper(std::filesystem::path(), error));
    EXPECT_FALSE(error.empty());
    // A 40000-character name, beyond the file system's length limits.
    EXPECT_FALSE(writeReplacementHelper(folder / std::wstring(40000, L'a'), error));
    // None of the three failures left a partial file behind.
    EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST(WindowsReplacementHelper, CommandLineQuotesEachPathInsideOneOuterPair) {
    struct Case {
        const wchar_t* script;
        const wchar_t* source;
        const wchar_t* target;
        const wchar_t* expected;
    };
    // Expected shape: cmd.exe /D /S /C, then one outer pair of quotes around the separately quoted
    // script, source, target and system folder. With /S, cmd strips only that first and last
    // quote, so each path stays quoted. The third case puts & ( ) ^ inside quotes, where cmd takes
    // them literally.
    const Case cases[] = {
        {LR"(C:\Games\Quenra\h.cmd)", LR"(C:\Games\Quenra\n.exe)", LR"(C:\Games\Quenra\QuenraPatcher.exe)",
         LR"("C:\Windows\system32\cmd.exe" /D /S /C ""C:\Games\Quenra\h.cmd" "C:\Games\Quenra\n.exe" )"
         LR"("C:\Games\Quenra\QuenraPatcher.exe" "C:\Windows\system32"")"},
        {LR"(C:\Program Files (x86)\Quenra Online\.QuenraPatcher.update.7.cmd)",
         LR"(C:\Program Files (x86)\Quenra Online\.QuenraPatcher.update.7.exe)",
         LR"(C:\Program Files (x86)\Quenra Online\QuenraPatcher.exe)",
         LR"("C:\Windows\system32\cmd.exe" /D /S /C ""C:\Program Files (x86)\Quenra Online\.QuenraPatcher.update.7.cmd" )"
         LR"("C:\Program Files (x86)\Quenra Online\.QuenraPatcher.update.7.exe" )"
         LR"("C:\Program Files (x86)\Quenra Online\QuenraPatcher.exe" "C:\Windows\system32"")"},
        {LR"(D:\a&b (1)\h.cmd)", LR"(D:\a&b (1)\n.exe)", LR"(D:\a&b (1)\p^q.exe)",
         LR"("C:\Windows\system32\cmd.exe" /D /S /C ""D:\a&b (1)\h.cmd" "D:\a&b (1)\n.exe" "D:\a&b (1)\p^q.exe" )"
         LR"("C:\Windows\system32"")"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(replacementHelperCommandLine(LR"(C:\Windows\system32\cmd.exe)", c.script, c.source, c.target,
                                               LR"(C:\Windows\system32)"),
                  c.expected);
    }
}

TEST(WindowsReplacementHelper, LaunchRefusesMissingOrUnquotablePaths) {
    const std::filesystem::path script = LR"(C:\Games\h.cmd)";
    const std::filesystem::path source = LR"(C:\Games\n.exe)";
    const std::filesystem::path target = LR"(C:\Games\QuenraPatcher.exe)";
    // The real system folder is used so that each case below has only one bad input.
    const std::filesystem::path systemFolder = systemDirectory();
    ASSERT_FALSE(systemFolder.empty());
    struct Case {
        const char* name;
        std::filesystem::path script, source, target, system;
    };
    // Empty paths, a percent sign (cmd would expand %PATH%) and a double quote (it would end the
    // quoting).
    const Case cases[] = {
        {"no system directory", script, source, target, {}},
        {"no target", script, source, {}, systemFolder},
        {"no script", {}, source, target, systemFolder},
        {"no source", script, {}, target, systemFolder},
        {"percent sign", script, source, LR"(C:\100%PATH%\QuenraPatcher.exe)", systemFolder},
        {"double quote", LR"(C:\Games\a"b.cmd)", source, target, systemFolder},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(launchReplacementHelper(c.script, c.source, c.target, c.system, error)) << c.name;
        EXPECT_FALSE(error.empty()) << c.name;
        // The error never names CreateProcessW, so every refusal happens before any process start.
        EXPECT_EQ(error.find("CreateProcessW"), std::string::npos) << c.name << ": " << error;
    }
}

TEST(WindowsReplacementHelper, SystemDirectoryHoldsTheCommandInterpreter) {
    const auto folder = systemDirectory();
    ASSERT_FALSE(folder.empty());
    EXPECT_TRUE(std::filesystem::is_regular_file(folder / L"cmd.exe"));
}

// The quoting as the command interpreter sees it: a probe script in a folder with spaces and
// parentheses writes the arguments it receives.
TEST(WindowsReplacementHelper, PathsWithSpacesAndParenthesesReachTheScriptWhole) {
    // Nested folders with spaces and parentheses, characters cmd treats specially outside quotes.
    const auto folder = wintest::makeTempFolder("helper-quote") / L"Quenra Online (x86)" / L"game (1)";
    std::filesystem::create_directories(folder);
    const auto script = folder / L"probe.cmd";
    // The probe writes to args.tmp and then moves it to args.txt, so args.txt only ever appears
    // complete. %~N strips each argument's quotes.
    wintest::writeFile(script,
                       "@echo off\r\n"
                       ">\"%~dp0args.tmp\" echo [%~1]\r\n"
                       ">>\"%~dp0args.tmp\" echo [%~2]\r\n"
                       ">>\"%~dp0args.tmp\" echo [%~3]\r\n"
                       ">>\"%~dp0args.tmp\" echo [%~4]\r\n"
                       "move /y \"%~dp0args.tmp\" \"%~dp0args.txt\" >nul\r\n");
    const auto source = folder / L".QuenraPatcher.update.9.exe";
    const auto target = folder / L"Quenra Patcher (new).exe";

    std::string error;
    // The four-argument launch. The expected text below shows that it passes systemDirectory() as
    // the script's third argument.
    ASSERT_TRUE(launchReplacementHelper(script, source, target, error)) << error;
    ASSERT_TRUE(eventually([&] { return pathExists(folder / L"args.txt"); }));
    // The fourth line is "[]" because exactly three arguments arrive.
    const std::string expected =
        "[" + source.string() + "]\r\n[" + target.string() + "]\r\n[" + systemDirectory().string() + "]\r\n[]\r\n";
    EXPECT_EQ(wintest::readFile(folder / L"args.txt"), expected);
}

// The whole swap with the real script: the new program acknowledges, is cancelled, or fails.
class WindowsReplacementHelperRun : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder with spaces and parentheses, like an install under Program Files (x86).
        folder_ = wintest::makeTempFolder("helper-run") / L"Quenra Online (x86)";
        std::filesystem::create_directories(folder_);
        newProgram_ = wintest::readFile(wintest::testProgramsDir() / L"versioned_program.exe");
        // Trailing bytes do not change how the program runs; they tell the two copies apart.
        oldProgram_ = newProgram_ + "old patcher";
        target_ = folder_ / L"QuenraPatcher.exe";
        // The script derives its backup and acknowledgement names from the target (%~2.old,
        // %~2.update-ok), not from the source.
        source_ = folder_ / L".QuenraPatcher.update.77.exe";
        script_ = folder_ / L".QuenraPatcher.update.77.cmd";
        wintest::writeFile(target_, oldProgram_);
        wintest::writeFile(source_, newProgram_);
        std::string error;
        ASSERT_TRUE(writeReplacementHelper(script_, error)) << error;
    }

    void startHelper() {
        std::string error;
        ASSERT_TRUE(launchReplacementHelper(script_, source_, target_, error)) << error;
    }

    // These names follow the script's %~2 rules. The .update-failed-seen marker is written by
    // versioned_program beside its own path.
    std::filesystem::path backup() const { return target_.native() + L".old"; }
    std::filesystem::path acknowledgement() const { return target_.native() + L".update-ok"; }
    std::filesystem::path failedStartMarker() const { return target_.native() + L".update-failed-seen"; }

    std::filesystem::path folder_, target_, source_, script_;
    std::string newProgram_, oldProgram_;
};

TEST_F(WindowsReplacementHelperRun, AcknowledgedStartKeepsOnlyTheNewExecutable) {
    startHelper();
    // Only the :confirmed and :cancelled branches delete the script itself (del "%~f0"), so its
    // disappearance marks the end of the run. With no exit-code file, --updated writes the
    // acknowledgement, so :confirmed also removes the backup, the source and the acknowledgement.
    ASSERT_TRUE(eventually([&] { return !pathExists(script_); }));
    EXPECT_EQ(wintest::readFile(target_), newProgram_);
    EXPECT_FALSE(pathExists(backup()));
    EXPECT_FALSE(pathExists(source_));
    EXPECT_FALSE(pathExists(acknowledgement()));
    EXPECT_FALSE(pathExists(failedStartMarker()));
}

TEST_F(WindowsReplacementHelperRun, CleanExitWithoutAcknowledgementKeepsNewExecutableAndBackup) {
    // "0" makes versioned_program exit 0 without writing the acknowledgement. That leads to
    // :cancelled, which keeps the backup.
    wintest::writeFile(folder_ / L"updated-exit-code.txt", "0");
    startHelper();
    ASSERT_TRUE(eventually([&] { return !pathExists(script_); }));
    EXPECT_EQ(wintest::readFile(target_), newProgram_);
    EXPECT_EQ(wintest::readFile(backup()), oldProgram_);
    EXPECT_FALSE(pathExists(source_));
    EXPECT_FALSE(pathExists(failedStartMarker()));
}

TEST_F(WindowsReplacementHelperRun, FailingNewExecutableIsRolledBackAndTheOldOneRestarted) {
    // "3" gives a non-zero exit and no acknowledgement. That leads to :rollback, which moves the
    // backup back, and then to :failed, which starts the old target with --update-failed and
    // leaves the script in place.
    wintest::writeFile(folder_ / L"updated-exit-code.txt", "3");
    startHelper();
    // Only the end state has the source moved away and the backup moved back.
    ASSERT_TRUE(eventually(
        [&] { return !pathExists(source_) && !pathExists(backup()) && contentIfReadable(target_) == oldProgram_; }));
    // The marker comes from the old program that :failed starts after the rollback, so it can
    // appear later than the restored files.
    ASSERT_TRUE(eventually([&] { return pathExists(failedStartMarker()); }));
    EXPECT_FALSE(pathExists(acknowledgement()));
    EXPECT_TRUE(pathExists(script_));
}

TEST_F(WindowsReplacementHelperRun, LeftoverAcknowledgementThatCannotBeDeletedRestartsTheOldExecutable) {
    // A folder under the acknowledgement's name cannot be removed by "del".
    std::filesystem::create_directories(acknowledgement());
    wintest::writeFile(acknowledgement() / L"keep", "x");
    // The acknowledgement check at the top of the script jumps to :failed before the target is
    // moved, so the old target stays, the source is untouched and the script remains.
    startHelper();
    ASSERT_TRUE(eventually([&] { return pathExists(failedStartMarker()); }));
    EXPECT_EQ(wintest::readFile(target_), oldProgram_);
    EXPECT_EQ(wintest::readFile(source_), newProgram_);
    EXPECT_TRUE(pathExists(script_));
}

}  // namespace
}  // namespace quenra::platform::windows
