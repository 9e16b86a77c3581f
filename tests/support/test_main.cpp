// Test entry point: points HOME, XDG_* and TMPDIR at a private folder so that no test ever touches
// the real user's folders, then runs GoogleTest.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

#include <unistd.h>

#include "support/test_environment.h"

namespace quenra::test {
namespace {

// A function-local static, so the path exists before any test code reads it; it stays empty until
// isolateEnvironment fills it.
std::filesystem::path& rootStorage() {
    static std::filesystem::path root;
    return root;
}

void isolateEnvironment() {
    // An empty QUENRA_TEST_TMP counts as unset and /tmp is used.
    const char* base = std::getenv("QUENRA_TEST_TMP");
    std::filesystem::path parent = base && *base ? base : "/tmp";
    std::string pattern = (parent / "quenra-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, which is why the pattern sits in a writable string;
    // without a folder no test may run, so the process ends with code 2.
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::exit(2);
    }
    rootStorage() = pattern;
    // Readable by all so that tests which drop privileges can reach their fixtures.
    std::filesystem::permissions(pattern, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                              std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                              std::filesystem::perms::others_exec);
    const auto& root = rootStorage();
    for (const char* sub : {"home", "cache", "state", "config", "data", "runtime", "tmp"}) {
        std::filesystem::create_directories(root / sub);
    }
    // The XDG base directory rules want the runtime folder to be accessible only to its owner.
    std::filesystem::permissions(root / "runtime", std::filesystem::perms::owner_all);
    setenv("HOME", (root / "home").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
    setenv("XDG_STATE_HOME", (root / "state").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (root / "runtime").c_str(), 1);
    setenv("TMPDIR", (root / "tmp").c_str(), 1);
}

}  // namespace

const std::filesystem::path& isolatedRoot() { return rootStorage(); }

std::filesystem::path makeTempFolder(const char* hint) {
    static std::atomic<unsigned> counter{0};
    // The atomic counter keeps names unique across threads: makeTempFolder("small-fs") gives
    // work/small-fs-1, then work/small-fs-2.
    auto folder = rootStorage() / "work" / (std::string(hint) + "-" + std::to_string(++counter));
    // Clears any leftover folder of the same name so the caller always starts from empty.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

std::filesystem::path testProgramsDir() { return std::filesystem::path(QUENRA_TEST_BINARY_DIR) / "programs"; }

std::filesystem::path testProgramForAnyUser(const std::string& name) {
    namespace fs = std::filesystem;
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    const auto folder = rootStorage() / "programs";
    const auto copy = folder / name;
    // The lock plus this check means each program is copied at most once per process.
    if (!fs::exists(copy)) {
        fs::create_directories(folder);
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
        // Under a temporary name first: a forked test child may start the copy at any moment.
        const auto partial = folder / (name + ".partial");
        fs::copy_file(testProgramsDir() / name, partial, fs::copy_options::overwrite_existing);
        fs::permissions(partial, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
        // The rename swaps the finished, executable file in at once, so a child never starts a
        // half-written copy.
        fs::rename(partial, copy);
    }
    return copy;
}

std::filesystem::path artefactsDir() {
    auto dir = std::filesystem::path(QUENRA_TEST_BINARY_DIR) / "artefacts";
    std::filesystem::create_directories(dir);
    return dir;
}
const char* windowedVideoDriver() {
    const char* display = std::getenv("DISPLAY");
    // Only DISPLAY is looked at, and an empty value counts as no display.
    return display && *display ? "x11" : nullptr;
}


}  // namespace quenra::test

int main(int argc, char** argv) {
    // The environment is isolated before GoogleTest parses flags or runs any test, so no test sees
    // the real HOME or XDG folders.
    quenra::test::isolateEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    // Any value of QUENRA_KEEP_TEST_FILES, even an empty one, keeps the files for inspection.
    if (!std::getenv("QUENRA_KEEP_TEST_FILES")) {
        // Cleanup errors are swallowed so they neither throw nor change the exit code, which is
        // the tests' result.
        std::error_code ignored;
        std::filesystem::remove_all(quenra::test::isolatedRoot(), ignored);
    }
    return result;
}
