/*
 * Asks standard error directly: isatty says whether it is a terminal, and the TIOCGWINSZ ioctl
 * gives its width.
 */
#include "platform/terminal.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace quenra::platform {

bool standardErrorIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::optional<int> standardErrorColumns() {
    winsize size{};
    // A width of zero counts as unknown.
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
        return std::nullopt;
    }
    return static_cast<int>(size.ws_col);
}

}  // namespace quenra::platform
