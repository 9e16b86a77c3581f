/*
 * findBlockingProcesses lists the other processes that hold a file open, and these tests start
 * real holder processes through test::FileHolder to check it. Names come back in ascending
 * process-id order, at most three of them. Names that differ only in case are folded into the
 * spelling of the lowest id. The test's own open stream, a missing file or an empty path give
 * nothing. blockingProcessNames builds the names from a given list and leaves out the id passed as
 * the process's own.
 */
#include "patch/blocking_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>


#include "support/file_holder.h"
#include "support/test_environment.h"

namespace quenra::patch {
namespace {

using Holder = test::FileHolder;

std::filesystem::path makeFile(const char* hint) {
    auto file = test::makeTempFolder(hint) / "game.bin";
    std::ofstream(file) << "contents";
    return file;
}

TEST(BlockingProcessesTest, TwoHoldersOfTheSameNameAreNamedOnce) {
    const auto file = makeFile("blocking-same");
    Holder first(file);
    Holder second(file);
    ASSERT_TRUE(first.ready() && second.ready());
    // Holders started without a name both report "hold_file", and the name is listed once.
    EXPECT_EQ(findBlockingProcesses(file), std::vector<std::string>{"hold_file"});
}

TEST(BlockingProcessesTest, NamesThatDifferOnlyByCaseAreFolded) {
    const auto file = makeFile("blocking-case");
    Holder first(file, "GameClient");
    Holder second(file, "gameclient");
    ASSERT_TRUE(first.ready() && second.ready());
    const auto names = findBlockingProcesses(file);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0], first.pid() < second.pid() ? "GameClient" : "gameclient");
}

TEST(BlockingProcessesTest, OwnDescriptorIsIgnored) {
    const auto file = makeFile("blocking-own");
    std::ifstream held(file);
    ASSERT_TRUE(held.is_open());
    EXPECT_TRUE(findBlockingProcesses(file).empty());
}

TEST(BlockingProcessesTest, FiveHoldersGiveThreeNamesInProcessOrder) {
    const auto file = makeFile("blocking-five");
    std::vector<std::unique_ptr<Holder>> holders;
    std::vector<std::pair<pid_t, std::string>> expected;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "holder" + std::to_string(i);
        holders.push_back(std::make_unique<Holder>(file, name));
        ASSERT_TRUE(holders.back()->ready());
        expected.emplace_back(holders.back()->pid(), name);
    }
    // Sorting by pid gives the expected order, and only the first three names are kept.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(findBlockingProcesses(file),
              (std::vector<std::string>{expected[0].second, expected[1].second,
                                        expected[2].second}));
}

TEST(BlockingProcessesTest, FileHeldByNobodyOrMissing) {
    const auto file = makeFile("blocking-none");
    EXPECT_TRUE(findBlockingProcesses(file).empty());
    EXPECT_TRUE(findBlockingProcesses(file.parent_path() / "absent.bin").empty());
    EXPECT_TRUE(findBlockingProcesses({}).empty());
}

// An unnamed holder is shown as "process <id>". Output follows the input order, not the id, so
// "process 4242" comes first, and "Launcher" is folded into the earlier "launcher".
TEST(BlockingProcessesTest, HolderWithoutNameIsNamedByItsId) {
    const std::vector<platform::HoldingProcess> holders = {
        {100, ""}, {4242, ""}, {7, "launcher"}, {9, "Launcher"}, {11, "editor"}};
    EXPECT_EQ(blockingProcessNames(holders, 100),
              (std::vector<std::string>{"process 4242", "launcher", "editor"}));
    EXPECT_TRUE(blockingProcessNames({{55, "self"}}, 55).empty());
}

}  // namespace
}  // namespace quenra::patch
