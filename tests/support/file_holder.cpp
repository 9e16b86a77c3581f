#include "support/file_holder.h"

#include <cerrno>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_environment.h"

extern char** environ;

namespace quenra::test {

FileHolder::FileHolder(const std::filesystem::path& file, const std::string& name) {
    // Close-on-exec pipes: no other process started meanwhile may inherit an end and keep the
    // holder's input open.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0) return;
    if (::pipe2(output, O_CLOEXEC) != 0) {
        ::close(input[0]);
        ::close(input[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    std::string program = testProgramForAnyUser("hold_file").string();
    std::vector<std::string> arguments = {program, file.string()};
    if (!name.empty()) arguments.push_back(name);
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int result = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    input_ = input[1];
    if (result == 0) {
        pid_ = pid;
        // "ready" comes once the file is open; end of stream means the program gave up.
        std::string said;
        char buffer[16];
        while (said.size() < 6) {
            const ssize_t count = ::read(output[0], buffer, sizeof buffer);
            if (count > 0) {
                said.append(buffer, static_cast<std::size_t>(count));
            } else if (count == 0 || errno != EINTR) {
                break;
            }
        }
        ready_ = said == "ready\n";
    }
    ::close(output[0]);
}

void FileHolder::stop() {
    if (input_ >= 0) {
        ::close(input_);
        input_ = -1;
    }
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
    }
}

}  // namespace quenra::test
