/*
 * Implements the PatcherEndToEnd fixture. SetUp builds a temporary root holding a sample build,
 * publishes it with the quenra-cdn tool into a CDN folder that NginxServer serves, and copies the
 * patcher into an empty game folder. Tests start patchers with startPatcher, each a forked child
 * with the fixture's own XDG state, cache and runtime folders and the test CA bundle. They then
 * poll with waitForExit, waitForLog, the window searches and waitForGameToMatchBuild. Window
 * searches keep only windows whose process carries this fixture's XDG_STATE_HOME, because other
 * suites share the display.
 */
#include "e2e/patcher_fixture.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"
#include "support/test_ca.h"
#include "support/test_environment.h"

extern char** environ;

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Creates missing parent folders first, so nested paths such as data/maps need no separate setup.
void writeFile(const fs::path& file, const std::string& bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
}

// Seeded mt19937, so a given seed always yields the same bytes and every test builds identical
// pack files; each byte takes the low 8 bits of one draw.
std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xFF);
    return bytes;
}

// Checks only that this process may execute the path.
bool commandExists(const char* path) { return ::access(path, X_OK) == 0; }


}  // namespace

// Empty when QUENRA_CDN_TOOL is not defined at build time, which makes SetUp skip the test.
fs::path PatcherEndToEnd::cdnTool() {
#ifdef QUENRA_CDN_TOOL
    return QUENRA_CDN_TOOL;
#else
    return {};
#endif
}

// A missing or unreadable file reads as an empty string, so callers can poll without checking that
// it exists.
std::string PatcherEndToEnd::readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each missing tool, display or build product skips the test instead of failing it.
void PatcherEndToEnd::SetUp() {
    if (nginxExecutable().empty()) GTEST_SKIP() << "nginx is not installed";
    if (!commandExists("/usr/bin/xdotool")) GTEST_SKIP() << "xdotool is not installed";
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (the suite runs under xvfb-run)";
    if (cdnTool().empty()) GTEST_SKIP() << "quenra-cdn is not built";

    root = makeTempFolder("e2e");
    build = root / "build";
    cdn = root / "cdn";
    game = root / "game";
    state = root / "state";
    cache = root / "cache";
    runtime = root / "runtime";
    for (const auto& folder : {build, cdn, game, state, cache, runtime}) fs::create_directories(folder);
    // The XDG base directory rules expect XDG_RUNTIME_DIR to be reachable only by its owner.
    fs::permissions(runtime, fs::perms::owner_all);

    writeFile(build / "readme.txt", "Quenra sample build\n");
    writeFile(build / "data" / "first-run.flag", "");
    // 3 << 20 is 3 MiB, large enough for the one-megabyte partial of the resume test and a 5
    // 000-byte edit at offset 1 000 000.
    writeFile(build / "data" / "pack1.bin", randomBytes(3 << 20, 1));
    writeFile(build / "data" / "maps" / "pack2.bin", randomBytes(200'000, 2));
    // The script writes its arguments, one per line, to started.txt in its working directory,
    // which the tests read back.
    writeFile(build / "game.sh", "#!/bin/sh\nprintf '%s\\n' \"$@\" > started.txt\n");
    fs::permissions(build / "game.sh", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
    const std::string base = "https://127.0.0.1:" + std::to_string(QUENRA_LOOPBACK_PORT);
    writeFile(root / "config.json", R"({"version":"1.4.8","game":{"executable":"game.sh","arguments":"--realm \"Ember Vale\" -x","working_directory":""},"managed_folders":["data"],"website_url":")" +
                                        base + R"(","news_api_url":")" + base +
                                        R"(/news.json","right_text_title":"End-to-end realm"})");
    // Publishing comes first; news.json and the patcher are added after it, outside the published
    // build.
    publish();
    writeFile(cdn / "news.json", R"({"data":[{"id":7,"title":"Ember Vale opens","isPinned":true,"created_at":"2026-12-01"}]})");
    // The patcher starts alone in the game folder, so its first run must download every build
    // file.
    fs::copy_file(QUENRA_LOOPBACK_PATCHER, game / "QuenraPatcher");
    // Created but not started: tests call startCdn when they want the server up, and tests of an
    // unreachable server never do.
    nginx = std::make_unique<NginxServer>(cdn, QUENRA_LOOPBACK_PORT);
}

void PatcherEndToEnd::TearDown() {
    if (nginx) nginx->stop();
}

void PatcherEndToEnd::publish() {
    std::vector<std::string> arguments{"publish", build.string(), cdn.string(), "--config",
                                       (root / "config.json").string(), "--progress", "none"};
    // Extra arguments set by a test, such as the signing key from useSignedPatcher, come after the
    // fixed ones.
    arguments.insert(arguments.end(), publishArguments.begin(), publishArguments.end());
    const auto result = runProgram(cdnTool(), arguments);
    ASSERT_EQ(result.exitCode, 0) << result.output;
}

// The key is copied into root/keys only once and limited to owner read and write, replacing any
// other permission bits; later calls return the same copy.
fs::path PatcherEndToEnd::testKey(const std::string& name) const {
    const fs::path copy = root / "keys" / name;
    if (!fs::exists(copy)) {
        fs::create_directories(copy.parent_path());
        fs::copy_file(fs::path(QUENRA_E2E_KEYS_DIR) / name, copy);
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    }
    return copy;
}

void PatcherEndToEnd::useSignedPatcher() {
    // Replaces the loopback patcher and republishes with the signing key, so tests that call this
    // must do so before starting a patcher.
    fs::copy_file(QUENRA_SIGNED_PATCHER, game / "QuenraPatcher", fs::copy_options::overwrite_existing);
    publishArguments = {"--sign-key", testKey("release.key").string()};
    publish();
}

bool PatcherEndToEnd::startCdn() { return nginx->start(); }
void PatcherEndToEnd::stopCdn() { nginx->stop(); }

PatcherEndToEnd::Running PatcherEndToEnd::startPatcher(const std::map<std::string, std::string>& environment,
                                                       bool asNobody) {
    // The counter gives each start its own output file, so earlier patchers' output stays readable
    // during a test.
    static int counter = 0;
    Running patcher;
    patcher.output = root / ("patcher-output-" + std::to_string(++counter) + ".txt");
    std::map<std::string, std::string> variables = {
        {"SSL_CERT_FILE", TestCa::instance().caBundleFile().string()},
        {"XDG_STATE_HOME", state.string()},
        {"XDG_CACHE_HOME", cache.string()},
        {"XDG_RUNTIME_DIR", runtime.string()},
    };
    // Variables from the caller override the defaults above, for example PATH in the elevation
    // test.
    for (const auto& [name, value] : environment) variables[name] = value;

    patcher.pid = ::fork();
    if (patcher.pid == 0) {
        // Both stdout and stderr go to the output file, and stdin reads from /dev/null, so the
        // patcher never waits for input.
        const int out = ::open(patcher.output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(out, STDERR_FILENO);
        const int devNull = ::open("/dev/null", O_RDONLY);
        ::dup2(devNull, STDIN_FILENO);
        for (const auto& [name, value] : variables) ::setenv(name.c_str(), value.c_str(), 1);
        if (asNobody) {
            const passwd* nobody = ::getpwnam("nobody");
            // setgroups and setgid must come before setuid, since after setuid the child may no
            // longer change them; exit codes 125, 126 and 127 tell apart failures at privileges,
            // chdir and exec.
            if (!nobody || ::setgroups(0, nullptr) != 0 || ::setgid(nobody->pw_gid) != 0 ||
                ::setuid(nobody->pw_uid) != 0) {
                ::_exit(125);
            }
        }
        // The game folder becomes the working directory, so relative paths such as started.txt
        // from game.sh land there.
        if (::chdir(game.c_str()) != 0) ::_exit(126);
        const std::string program = (game / "QuenraPatcher").string();
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    return patcher;
}

// Polls every 100 ms without blocking and dismisses patcher message boxes meanwhile, so a modal
// dialog cannot hold the exit. It returns the exit code, or 128 plus the signal number; on timeout
// it kills and reaps the child and returns -1.
int PatcherEndToEnd::waitForExit(Running& patcher, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        const pid_t done = ::waitpid(patcher.pid, &status, WNOHANG);
        if (done == patcher.pid) {
            // Marking the pid as gone makes a later requestClose on this patcher send nothing.
            patcher.pid = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        dismissMessageBoxes();
        std::this_thread::sleep_for(100ms);
    }
    ::kill(patcher.pid, SIGKILL);
    ::waitpid(patcher.pid, nullptr, 0);
    patcher.pid = -1;
    return -1;
}

// After waitForExit the pid is -1, so closing a patcher that was already reaped is a no-op.
void PatcherEndToEnd::requestClose(const Running& patcher) {
    // SDL turns SIGTERM into the same quit event that closing the window sends.
    if (patcher.pid > 0) ::kill(patcher.pid, SIGTERM);
}

std::string PatcherEndToEnd::output(const Running& patcher) const { return readFile(patcher.output); }

// The patcher writes its log under the XDG_STATE_HOME that startPatcher sets, so each fixture
// reads only its own log.
std::string PatcherEndToEnd::log() const { return readFile(state / "QuenraPatcher" / "patcher.log"); }

// Re-reads the whole log every 100 ms until the text appears or the timeout passes.
bool PatcherEndToEnd::waitForLog(const std::string& text, std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (log().find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

namespace {

// Whether process `pid` runs with `variable` (NAME=value) in its environment.
bool processHasVariable(const std::string& pid, const std::string& variable) {
    // /proc/<pid>/environ holds NUL-separated NAME=value entries, so each one is compared whole.
    std::ifstream in("/proc/" + pid + "/environ", std::ios::binary);
    std::string entry;
    while (std::getline(in, entry, '\0')) {
        if (entry == variable) return true;
    }
    return false;
}

// The first window whose title matches and whose process belongs to this test (its state folder;
// any process when `ownVariable` is empty): suites running beside this one share the display and
// open windows with the same title.
std::optional<std::string> searchWindow(const std::string& titlePattern, bool onlyVisible,
                                        const std::string& ownVariable) {
    std::vector<std::string> arguments = {"search"};
    if (onlyVisible) arguments.emplace_back("--onlyvisible");
    arguments.insert(arguments.end(), {"--name", titlePattern});
    auto result = runProgram("/usr/bin/xdotool", arguments);
    if (result.exitCode != 0) return std::nullopt;
    std::istringstream ids(result.output);
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        if (ownVariable.empty()) return id;
        auto owner = runProgram("/usr/bin/xdotool", {"getwindowpid", id});
        // getwindowpid prints the pid on one line; only that first line is used.
        const std::string pid = owner.output.substr(0, owner.output.find('\n'));
        if (owner.exitCode == 0 && !pid.empty() && processHasVariable(pid, ownVariable)) return id;
    }
    return std::nullopt;
}

std::optional<std::string> waitForSearch(const std::string& titlePattern, bool onlyVisible,
                                         const std::string& ownVariable, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (auto window = searchWindow(titlePattern, onlyVisible, ownVariable)) return window;
        std::this_thread::sleep_for(200ms);
    }
    return std::nullopt;
}

}  // namespace

// Every patcher started here has XDG_STATE_HOME set to this state folder, so this entry tells its
// processes apart from those of other suites.
std::string PatcherEndToEnd::ownEnvironmentEntry() const { return "XDG_STATE_HOME=" + state.string(); }

std::optional<std::string> PatcherEndToEnd::findWindow(const std::string& titlePattern) const {
    return searchWindow(titlePattern, false, ownEnvironmentEntry());
}

std::optional<std::string> PatcherEndToEnd::waitForWindow(const std::string& titlePattern,
                                                          std::chrono::seconds timeout) const {
    return waitForSearch(titlePattern, false, ownEnvironmentEntry(), timeout);
}

std::optional<std::string> PatcherEndToEnd::findVisibleWindow(const std::string& titlePattern) const {
    return searchWindow(titlePattern, true, ownEnvironmentEntry());
}

std::optional<std::string> PatcherEndToEnd::waitForVisibleWindow(const std::string& titlePattern,
                                                                 std::chrono::seconds timeout) const {
    return waitForSearch(titlePattern, true, ownEnvironmentEntry(), timeout);
}

void PatcherEndToEnd::clickInWindow(const std::string& window, int x, int y) const {
    // Raised first: suites running beside this one share the display, and without a window manager
    // a window they open later would lie on top and take the click.
    runProgram("/usr/bin/xdotool", {"windowraise", window, "mousemove", "--window", window, std::to_string(x),
                                    std::to_string(y), "click", "1"});
}

void PatcherEndToEnd::saveScreenshot(const std::string& name) const {
    // Captures the whole root window of the display, not only the patcher window.
    runProgram("/usr/bin/import", {"-window", "root", (artefactsDir() / name).string()});
}

void PatcherEndToEnd::dismissMessageBoxes() const {
    for (const char* caption : {"Quenra Patcher - Error", "Quenra Patcher - Warning"}) {
        // Message boxes carry no process id; any box with the patcher's caption goes.
        if (auto box = searchWindow(caption, false, {})) {
            runProgram("/usr/bin/xdotool", {"windowfocus", "--sync", *box, "key", "Return"});
        }
    }
}

::testing::AssertionResult PatcherEndToEnd::gameMatchesBuild() const {
    // Only files in the build are checked, byte for byte; extra files in the game folder do not
    // count here.
    for (const auto& entry : fs::recursive_directory_iterator(build)) {
        if (!entry.is_regular_file()) continue;
        const auto relative = fs::relative(entry.path(), build);
        if (!fs::exists(game / relative)) return ::testing::AssertionFailure() << relative << " is missing";
        if (readFile(game / relative) != readFile(entry.path())) {
            return ::testing::AssertionFailure() << relative << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Re-compares every 200 ms until the game folder matches or the timeout passes.
bool PatcherEndToEnd::waitForGameToMatchBuild(std::chrono::seconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (gameMatchesBuild()) return true;
        std::this_thread::sleep_for(200ms);
    }
    return false;
}

}  // namespace quenra::test
