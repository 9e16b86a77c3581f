/*
 * Checks the launcher's two visible behaviours. First, which argument lists `hasUpdatedSwitch`
 * treats as carrying the updated switch. Second, that a real patcher run writes its launch lines
 * to the log. The run is started as a child process from a copied executable, with its state
 * folder redirected to a temporary one and no window, and the test then reads back the log it
 * left.
 */
#include "app/entry_point.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "support/child_process.h"
#include "support/test_environment.h"

namespace quenra::app {
namespace {

namespace fs = std::filesystem;

TEST(UpdatedSwitch, OnlyTheExactSwitchCountsInAnyPosition) {
    struct Case {
        std::vector<const char*> argv;
        bool updated;
    };
    const Case cases[] = {
        {{"patcher"}, false},
        {{"patcher", "--updated"}, true},
        {{"patcher", "--elevated", "--updated"}, true},
        {{"--updated"}, false},  // the program name itself is not an argument
        {{"patcher", "--UPDATED"}, false},
        {{"patcher", "--updated=1"}, false},
        {{"patcher", "--updatedx"}, false},
        {{"patcher", "-updated"}, false},
    };
    for (const auto& c : cases) {
        // The streamed text names a failing row by its first argument, or by the program name when
        // there is none.
        EXPECT_EQ(hasUpdatedSwitch(c.argv), c.updated) << (c.argv.size() > 1 ? c.argv[1] : c.argv[0]);
    }
}

TEST(EntryPoint, PatcherRunWritesBannerStartAndExitLines) {
    const auto game = test::makeTempFolder("game");
    const auto state = test::makeTempFolder("state");
    // The copy is named QuenraPatcher because the log is looked for under the state folder in a
    // subfolder of that name.
    fs::copy_file(test::patcherExecutable(), game / "QuenraPatcher");
    const auto result = test::runProgram(game / "QuenraPatcher", {"--elevated"},
                                         {{"XDG_STATE_HOME", state.string()},
                                          {"SDL_VIDEODRIVER", "dummy"},
                                          {"QUENRA_TEST_NO_WINDOW", "1"}});
    std::ifstream in(state / "QuenraPatcher" / "patcher.log");
    std::stringstream log;
    log << in.rdbuf();
    const std::string text = log.str();
    // A banner line is a millisecond timestamp, the level and thread id, then "new launch" between
    // two runs of twenty dashes.
    const std::regex banner(R"(\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[INFO\] \[thread \d+\] -{20} new launch -{20}\n)");
    EXPECT_TRUE(std::regex_search(text, banner)) << text;
    EXPECT_NE(text.find("[INFO] [thread "), std::string::npos);
    EXPECT_NE(text.find("] Starting Quenra Patcher 1.4.8\n"), std::string::npos) << text;
    // The exit line must carry the very code the child returned, whichever it was.
    EXPECT_NE(text.find("] Patcher exiting with code " + std::to_string(result.exitCode) + "\n"), std::string::npos)
        << text;
    // Without a window or network either ending is accepted; only the lines written matter here.
    EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 1);
}

}  // namespace
}  // namespace quenra::app
