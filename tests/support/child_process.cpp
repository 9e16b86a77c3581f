#include "support/child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quenra::test {
namespace {

// Far above what any forked test body needs, far below the per-test timeout of the suite.
constexpr unsigned kChildTimeLimitSeconds = 150;

ProcessResult decodeStatus(int status) {
    ProcessResult result;
    if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
    return result;
}

}  // namespace

ProcessResult runProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::string>& environment,
                         const std::filesystem::path& workingDirectory) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::close(STDIN_FILENO);
        ::open("/dev/null", O_RDONLY);
        for (const auto& [name, value] : environment) {
            if (value.empty()) {
                ::unsetenv(name.c_str());
            } else {
                ::setenv(name.c_str(), value.c_str(), 1);
            }
        }
        if (!workingDirectory.empty() && ::chdir(workingDirectory.c_str()) != 0) ::_exit(126);
        std::vector<char*> argv;
        std::string programText = program.string();
        argv.push_back(programText.data());
        std::vector<std::string> copies = arguments;
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        ::execve(programText.c_str(), argv.data(), environ);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer);
        if (n > 0) {
            output.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    auto result = decodeStatus(status);
    result.output = std::move(output);
    return result;
}

bool canDropPrivileges() { return ::geteuid() == 0 && ::getpwnam("nobody") != nullptr; }

int runInChild(const std::function<int()>& body, bool asNobody) {
    // Everything the child needs from the user database is read before the fork: after it, the
    // child of a threaded process should not enter code that may take locks.
    uid_t nobodyUser = 0;
    gid_t nobodyGroup = 0;
    if (asNobody) {
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) return 125;
        nobodyUser = nobody->pw_uid;
        nobodyGroup = nobody->pw_gid;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
        std::fprintf(stderr, "runInChild: fork failed: %s\n", std::strerror(errno));
        return -1;
    }
    if (pid == 0) {
        // A child that stops making progress ends with SIGALRM instead of holding the suite until
        // its timeout; the parent reports the signal.
        ::alarm(kChildTimeLimitSeconds);
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(nobodyGroup) != 0 || ::setuid(nobodyUser) != 0)) {
            ::_exit(125);
        }
        int code = 124;
        try {
            code = body();
        } catch (...) {
        }
        // _exit skips the stdio flush; what the child printed (failure messages) must be seen.
        std::fflush(nullptr);
        ::_exit(code);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "runInChild: the child was ended by signal %d (%s)%s\n", WTERMSIG(status),
                     ::strsignal(WTERMSIG(status)),
                     WTERMSIG(status) == SIGALRM ? ": it ran past its time limit" : "");
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace quenra::test
