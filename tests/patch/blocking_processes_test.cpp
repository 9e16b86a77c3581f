#include "patch/blocking_processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_environment.h"

extern char** environ;

namespace quenra::patch {
namespace {

// A real child process that holds a file open until it is destroyed.
class Holder {
public:
    Holder(const std::filesystem::path& file, const std::string& name = {}) {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const std::string program = (test::testProgramsDir() / "hold_file").string();
        std::vector<std::string> args = {program, file.string()};
        if (!name.empty()) args.push_back(name);
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        stdin_ = input[1];
        if (rc != 0) {
            close(output[0]);
            return;
        }
        pid_ = pid;
        // Wait for "ready": the file is open from here on.
        char buffer[16] = {};
        ready_ = read(output[0], buffer, sizeof buffer - 1) > 0 && std::string(buffer) == "ready\n";
        close(output[0]);
    }
    ~Holder() {
        if (stdin_ >= 0) close(stdin_);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
        }
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    bool ready_ = false;
};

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

TEST(BlockingProcessesTest, HolderWithoutNameIsNamedByItsId) {
    const std::vector<platform::HoldingProcess> holders = {
        {100, ""}, {4242, ""}, {7, "launcher"}, {9, "Launcher"}, {11, "editor"}};
    EXPECT_EQ(blockingProcessNames(holders, 100),
              (std::vector<std::string>{"process 4242", "launcher", "editor"}));
    EXPECT_TRUE(blockingProcessNames({{55, "self"}}, 55).empty());
}

}  // namespace
}  // namespace quenra::patch
