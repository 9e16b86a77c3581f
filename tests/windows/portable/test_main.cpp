// Entry point of the portable suites cross-compiled for Windows: points TEMP, TMP and LOCALAPPDATA
// at a private folder so that no test touches the real user's folders, then runs GoogleTest.
// Implements tests/support/test_environment.h as the Linux entry point does.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <random>
#include <string>

#include "platform/paths.h"
#include "platform/process_info.h"
#include "support/test_environment.h"
#include "util/text.h"

namespace quenra::test {
namespace {

std::filesystem::path& rootStorage() {
    static std::filesystem::path root;
    return root;
}

void isolateEnvironment() {
    std::filesystem::path parent = std::filesystem::temp_directory_path();
    if (const auto base = platform::environmentVariable("QUENRA_TEST_TMP")) {
        parent = util::pathFromUtf8(*base).value_or(parent);
    }
    std::random_device random;
    std::filesystem::path root;
    for (int attempt = 0; attempt < 100; ++attempt) {
        root = parent / ("quenra-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(root)) break;
        root.clear();
    }
    if (root.empty()) {
        std::fputs("cannot create the private test folder\n", stderr);
        std::exit(2);
    }
    rootStorage() = root;
    for (const char* sub : {"localappdata", "tmp"}) std::filesystem::create_directories(root / sub);
    const std::string temp = util::utf8FromPath(root / "tmp").value_or("");
    const std::string local = util::utf8FromPath(root / "localappdata").value_or("");
    platform::setEnvironmentVariable("TEMP", temp.c_str());
    platform::setEnvironmentVariable("TMP", temp.c_str());
    platform::setEnvironmentVariable("LOCALAPPDATA", local.c_str());
}

}  // namespace

const std::filesystem::path& isolatedRoot() { return rootStorage(); }

std::filesystem::path makeTempFolder(const char* hint) {
    static std::atomic<unsigned> counter{0};
    auto folder = rootStorage() / "work" / (std::string(hint) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return folder;
}

// Beside the test executable: the build folder's paths are Linux paths, which Windows cannot open.
std::filesystem::path testProgramsDir() { return platform::executablePath().parent_path() / "programs"; }

std::filesystem::path artefactsDir() {
    auto dir = platform::executablePath().parent_path() / "artefacts";
    std::filesystem::create_directories(dir);
    return dir;
}

const char* windowedVideoDriver() { return "windows"; }

}  // namespace quenra::test

int main(int argc, char** argv) {
    quenra::test::isolateEnvironment();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    if (!quenra::platform::environmentVariable("QUENRA_KEEP_TEST_FILES")) {
        std::error_code ignored;
        std::filesystem::remove_all(quenra::test::isolatedRoot(), ignored);
    }
    return result;
}
