/*
 * Starts the quenra-cdn executable as a child process and tells it, through its environment, the
 * step at which it should stop itself. A test can then wait for that stop or for the end, and
 * after a stop it can kill the child or let it continue. The constructor spawns the child with
 * standard output and standard error both written to one log file. wait() reports Stopped, Exited
 * or Failed, and killHard() or resume() act on the child after a Stopped result. The destructor
 * kills and reaps a child that has not ended, so no spawned process outlives the object.
 */
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cdn_fixture.h"

extern char** environ;

// The real quenra-cdn as a child process that stops itself at a chosen step of its work
// (QUENRA_CDN_STOP_AT_STEP: a step count or a step name), so that a test can kill it exactly there, or let it go on.
namespace quenra::cdn::test {

class StoppableRun {
public:
    enum class State { Stopped, Exited, Failed };

    StoppableRun(const std::vector<std::string>& arguments, const std::string& stopAt, const fs::path& logFile)
        : logFile_(logFile) {
        std::vector<std::string> argv = {cdnExecutable().string()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> pointers;
        for (std::string& argument : argv) pointers.push_back(argument.data());
        pointers.push_back(nullptr);
        std::vector<std::string> environment;
        // The inherited environment is copied except for any QUENRA_CDN_STOP_AT_STEP entry, so the
        // child sees exactly one such entry: the one appended next.
        for (char** entry = environ; *entry; ++entry) {
            if (!std::string(*entry).starts_with("QUENRA_CDN_STOP_AT_STEP=")) environment.emplace_back(*entry);
        }
        environment.push_back("QUENRA_CDN_STOP_AT_STEP=" + stopAt);
        std::vector<char*> envp;
        for (std::string& entry : environment) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The child opens the log truncated as its standard output, then standard error becomes a
        // copy of it, so output() returns both streams from one file.
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        // A failed spawn leaves pid_ at -1, which wait() reports as Failed and the destructor
        // skips.
        if (posix_spawn(&pid_, pointers[0], &actions, nullptr, pointers.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~StoppableRun() {
        if (pid_ > 0 && !ended_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    StoppableRun(const StoppableRun&) = delete;
    StoppableRun& operator=(const StoppableRun&) = delete;

    // Waits until the child stops itself or ends.
    State wait() {
        if (pid_ <= 0) return State::Failed;
        int status = 0;
        // WUNTRACED makes waitpid also return when the child stops, not only when it ends; a stop
        // leaves ended_ false, so the child can be resumed and waited on again.
        if (waitpid(pid_, &status, WUNTRACED) != pid_) return State::Failed;
        if (WIFSTOPPED(status)) return State::Stopped;
        ended_ = true;
        // A child ended by a signal has no exit status, so exitCode_ becomes -1.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return State::Exited;
    }
    void killHard() {
        kill(pid_, SIGKILL);
        // Reaping right after the kill keeps the child from lingering, and ended_ stops the
        // destructor from killing it a second time.
        waitpid(pid_, nullptr, 0);
        ended_ = true;
    }
    void resume() { kill(pid_, SIGCONT); }

    int exitCode() const { return exitCode_; }
    std::string output() const { return readFile(logFile_); }

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int exitCode_ = -1;
    fs::path logFile_;
};

}  // namespace quenra::cdn::test
