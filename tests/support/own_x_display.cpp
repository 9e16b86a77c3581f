/*
 * Starts a private Xvfb server for a test and makes it the process's display. The constructor
 * picks a display number whose socket and lock file are both absent, then forks and execs Xvfb on
 * it. It polls up to 20 seconds for the server's socket before pointing DISPLAY at it; a failure
 * leaves started() false with the reason in error(). The destructor restores or removes DISPLAY
 * and then terminates and reaps the server, and setResources needs that server running.
 */
#include "support/own_x_display.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/child_process.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A display number no X server uses: neither its socket nor its lock file exists.
int freeDisplayNumber() {
    // Scans 140 through 399 and takes the first number that has neither file; returns -1 when all
    // are taken.
    for (int number = 140; number < 400; ++number) {
        const std::string suffix = std::to_string(number);
        if (!fs::exists("/tmp/.X11-unix/X" + suffix) && !fs::exists("/tmp/.X" + suffix + "-lock")) return number;
    }
    return -1;
}

}  // namespace

OwnXDisplay::OwnXDisplay(int width, int height) {
    const int number = freeDisplayNumber();
    if (number < 0) {
        error_ = "no free X display number";
        return;
    }
    name_ = ":" + std::to_string(number);
    // Xvfb reads the screen as WIDTHxHEIGHTxDEPTH, so 1280 by 720 gives "1280x720x24".
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_ = ::fork();
    // The child's standard streams go to /dev/null so Xvfb's output stays out of the test log;
    // _exit is reached only when execl fails.
    if (pid_ == 0) {
        const int devNull = ::open("/dev/null", O_RDWR);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(devNull, STDOUT_FILENO);
        ::dup2(devNull, STDERR_FILENO);
        // -noreset: root window properties (the X resources) outlive the client that set them.
        ::execl("/usr/bin/Xvfb", "Xvfb", name_.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp", "-noreset",
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    if (pid_ < 0) {
        error_ = "fork failed";
        return;
    }
    const fs::path socket = "/tmp/.X11-unix/X" + std::to_string(number);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!fs::exists(socket)) {
        int status = 0;
        // Gives up when the child has already exited (WNOHANG reaps it without blocking) or the
        // deadline has passed.
        if (::waitpid(pid_, &status, WNOHANG) == pid_ || std::chrono::steady_clock::now() > deadline) {
            error_ = "Xvfb " + name_ + " did not start";
            // Signal 0 only probes: after a timeout the still running server is killed and reaped.
            if (::kill(pid_, 0) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, nullptr, 0);
            }
            // With pid_ at -1, started() answers false and the destructor touches neither DISPLAY
            // nor any process.
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(50ms);
    }
    // hadDisplay_ tells an unset DISPLAY from a set one, so the destructor can unset it instead of
    // setting it empty.
    if (const char* current = std::getenv("DISPLAY")) {
        hadDisplay_ = true;
        previousDisplay_ = current;
    }
    ::setenv("DISPLAY", name_.c_str(), 1);
}

OwnXDisplay::~OwnXDisplay() {
    if (pid_ <= 0) return;
    if (hadDisplay_) {
        ::setenv("DISPLAY", previousDisplay_.c_str(), 1);
    } else {
        ::unsetenv("DISPLAY");
    }
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
}

bool OwnXDisplay::setResources(const std::string& resources) {
    if (!started()) return false;
    const auto result = runProgram("/usr/bin/xprop", {"-root", "-f", "RESOURCE_MANAGER", "8s", "-set",
                                                      "RESOURCE_MANAGER", resources});
    if (result.exitCode != 0) error_ = "xprop: " + result.output;
    return result.exitCode == 0;
}

}  // namespace quenra::test
