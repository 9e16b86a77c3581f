#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/test_environment.h"

// Root ignores file modes, so permission failures are provoked in a forked child that runs as
// "nobody" (a non-root test run keeps its own user). The child's standard error and the text its
// body returns come back to the test.
namespace quenra::test {

struct ChildOutput {
    int exitCode = -1;
    std::string text;
    std::string errors;
};

inline std::string readAllAndClose(int fd) {
    std::string data;
    char buffer[4096];
    ssize_t count;
    while ((count = read(fd, buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(count));
    }
    close(fd);
    return data;
}

inline ChildOutput runUnprivileged(const std::function<std::string()>& body) {
    int text[2];
    int errors[2];
    ChildOutput output;
    if (pipe(text) != 0) return output;
    if (pipe(errors) != 0) {
        close(text[0]);
        close(text[1]);
        return output;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(text[0]);
        close(errors[0]);
        dup2(errors[1], STDERR_FILENO);
        if (geteuid() == 0) {
            const passwd* nobody = getpwnam("nobody");
            if (!nobody || setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(3);
        }
        const std::string result = body();
        if (write(text[1], result.data(), result.size()) < 0) _exit(4);
        _exit(0);
    }
    close(text[1]);
    close(errors[1]);
    output.text = readAllAndClose(text[0]);
    output.errors = readAllAndClose(errors[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    output.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

// Lets an unprivileged user reach and list `folder` through the private test folders above it.
inline void openPathForOthers(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    for (fs::path p = folder; p != isolatedRoot().parent_path(); p = p.parent_path()) {
        fs::permissions(p, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
        if (p == folder) fs::permissions(p, fs::perms::others_read, fs::perm_options::add);
    }
}

}  // namespace quenra::test
