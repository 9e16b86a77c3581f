/*
 * Starts programs on Linux in two ways. The first is detached, through a double fork whose middle
 * child reports a failing step over a close-on-exec pipe. The second is as a child that can be
 * waited for, through posix_spawn. Both start the program with an empty signal mask and default
 * signal handling, and carry no descriptor above standard error into it. A failure is kept as the
 * failing call's name and errno, which launchFailureText turns into a line. waitForProcess turns a
 * child's end into one exit code.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "platform/process_info.h"
#include "platform/process_launch.h"

// Passed to execve and posix_spawn, so the new program gets this process's environment.
extern char** environ;

namespace quenra::platform {
namespace {

// The argument vector as execve wants it; the strings stay owned by the caller's vector.
std::vector<char*> argumentVector(const std::string& programText, const std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    // Two extra slots, one for the program in front and one for the closing null: two arguments
    // give {program, a, b, nullptr}.
    vector.reserve(arguments.size() + 2);
    // The pointers stay valid only while programText and the arguments live unchanged.
    vector.push_back(const_cast<char*>(programText.c_str()));
    for (const std::string& argument : arguments) {
        vector.push_back(const_cast<char*>(argument.c_str()));
    }
    vector.push_back(nullptr);
    return vector;
}

// What a failing step between fork and exec reports through the status pipe.
struct ChildReport {
    // Fixed size, so the parent reads the report as one struct of known length. It holds at most
    // 15 characters and a closing zero.
    char call[16];
    int errorNumber;
};

// Between fork and exec only async-signal-safe calls are allowed: this writes one report and ends.
[[noreturn]] void reportAndExit(int statusFd, const char* call) {
    ChildReport report{};
    // Taken before anything else in this function can change errno.
    const int errorNumber = errno;
    std::size_t length = 0;
    // Stops one short of the end, so the zero-initialised array keeps a terminator: "execve"
    // copies 6 characters.
    while (call[length] != '\0' && length + 1 < sizeof report.call) {
        report.call[length] = call[length];
        ++length;
    }
    report.errorNumber = errorNumber;
    [[maybe_unused]] const ssize_t written = write(statusFd, &report, sizeof report);
    // _exit rather than exit, so no atexit handler or stdio flush of the copied parent state runs
    // in the child.
    _exit(127);
}

[[noreturn]] void runDetachedChild(int statusFd, const char* program, char* const* argv, const char* directory) {
    // Makes the child a new session without the parent's controlling terminal; the grandchild
    // stays in that session.
    if (setsid() < 0) {
        reportAndExit(statusFd, "setsid");
    }
    // A second fork: the program is then no session leader (it can never take a terminal) and not
    // our child, so nobody has to collect it.
    const pid_t grandchild = fork();
    if (grandchild < 0) {
        reportAndExit(statusFd, "fork");
    }
    if (grandchild > 0) {
        // The middle child ends at once, so the parent's waitpid returns quickly and the
        // grandchild is no child of the patcher.
        _exit(0);
    }
    // The mask and handlers inherited from the patcher are cleared; SIGKILL and SIGSTOP are
    // skipped because their handling cannot be changed.
    sigset_t empty;
    sigemptyset(&empty);
    sigprocmask(SIG_SETMASK, &empty, nullptr);
    struct sigaction standard {};
    standard.sa_handler = SIG_DFL;
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        if (signalNumber != SIGKILL && signalNumber != SIGSTOP) {
            sigaction(signalNumber, &standard, nullptr);
        }
    }
    // An empty directory means staying in the current one.
    if (directory[0] != '\0' && chdir(directory) != 0) {
        reportAndExit(statusFd, "chdir");
    }
    // If the pipe sits on 0 to 2, the dup2 of /dev/null below would overwrite it. It is moved
    // above standard error first and keeps close-on-exec.
    if (statusFd <= STDERR_FILENO) {
        const int movedFd = fcntl(statusFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
        if (movedFd < 0) {
            reportAndExit(statusFd, "fcntl");
        }
        statusFd = movedFd;
    }
    const int nullFd = open("/dev/null", O_RDWR);
    if (nullFd < 0) {
        reportAndExit(statusFd, "open");
    }
    // Skips the slot that nullFd itself took: if 0 was free, open returns 0 and only 1 and 2 are
    // duplicated.
    for (int standardFd = STDIN_FILENO; standardFd <= STDERR_FILENO; ++standardFd) {
        if (nullFd != standardFd && dup2(nullFd, standardFd) < 0) {
            reportAndExit(statusFd, "dup2");
        }
    }
    // Nothing else of ours (the instance lock above all) may live on in the helper.
    if (statusFd > STDERR_FILENO + 1) {
        close_range(STDERR_FILENO + 1, static_cast<unsigned>(statusFd) - 1, 0);
    }
    close_range(static_cast<unsigned>(statusFd) + 1, ~0U, 0);
    // On success the close-on-exec pipe closes with nothing written, which the parent reads as
    // success.
    execve(program, argv, environ);
    reportAndExit(statusFd, "execve");
}

// A null failure means the caller wants no details.
void setFailure(LaunchFailure* failure, std::string call, int errorNumber) {
    if (failure) {
        failure->call = std::move(call);
        failure->errorNumber = errorNumber;
    }
}

}  // namespace

bool startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                   const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    // Held for the whole call, so the pointers in argv stay valid in the forked child.
    const std::string programText = program.string();
    const std::string directoryText = workingDirectory.string();
    std::vector<char*> argv = argumentVector(programText, arguments);

    int status[2];
    // Close-on-exec on both ends, so neither end lives on in any program this process executes.
    if (pipe2(status, O_CLOEXEC) != 0) {
        setFailure(failure, "pipe2", errno);
        return false;
    }
    const pid_t child = fork();
    if (child < 0) {
        const int errorNumber = errno;
        close(status[0]);
        close(status[1]);
        setFailure(failure, "fork", errorNumber);
        return false;
    }
    if (child == 0) {
        close(status[0]);
        runDetachedChild(status[1], programText.c_str(), argv.data(), directoryText.c_str());
    }
    // Without closing its own write end, the parent's read below would never see end of file.
    close(status[1]);
    // Collects only the middle child, which ends right after the second fork or after a report;
    // EINTR retries.
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    // The pipe closes on a successful exec; a report arrives only when a step failed.
    ChildReport report{};
    std::size_t received = 0;
    // Gathers partial reads until a whole report arrives or the pipe closes.
    while (received < sizeof report) {
        const ssize_t count = read(status[0], reinterpret_cast<char*>(&report) + received, sizeof report - received);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        received += static_cast<std::size_t>(count);
    }
    close(status[0]);
    if (received == 0) {
        return true;
    }
    // A cut-off report is still a failure and is named fork with EIO.
    if (received < sizeof report) {
        setFailure(failure, "fork", EIO);
        return false;
    }
    // Forces a terminator in case the received bytes lack one.
    report.call[sizeof report.call - 1] = '\0';
    setFailure(failure, report.call, report.errorNumber);
    return false;
}

std::optional<ProcessId> spawnProcess(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                                      const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    const std::string programText = program.string();
    std::vector<char*> argv = argumentVector(programText, arguments);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attributes);
    // An empty path keeps the current directory.
    if (!workingDirectory.empty()) {
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.c_str());
    }
    // glibc extension: the child closes every descriptor from 3 up.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    sigset_t empty;
    sigset_t all;
    sigemptyset(&empty);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &empty);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // Without these flags the mask and default set above are not applied.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t child = -1;
    // posix_spawn returns its error number instead of setting errno, so result serves as
    // errorNumber.
    const int result = posix_spawn(&child, programText.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (result != 0) {
        setFailure(failure, "posix_spawn", result);
        return std::nullopt;
    }
    return child;
}

// Retries on EINTR. A normal exit gives its code, and death by a signal gives 128 plus the signal
// (SIGKILL, 9, gives 137). Any other status or a failing waitpid gives nothing.
std::optional<int> waitForProcess(ProcessId process) {
    int status = 0;
    while (waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return std::nullopt;
}

// `what` goes inside the parentheses after the call's name, then the errno and its text.
std::string launchFailureText(const LaunchFailure& failure, std::string_view what) {
    return fmt::format("{}({}) failed with system error {} ({})", failure.call, what, failure.errorNumber,
                       systemErrorText(failure.errorNumber));
}

// On this system it does exactly what startDetached does.
bool startDetachedAsPlayer(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           const std::filesystem::path& workingDirectory, LaunchFailure* failure) {
    return startDetached(program, arguments, workingDirectory, failure);
}

}  // namespace quenra::platform
