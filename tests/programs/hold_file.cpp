// Test helper: holds a file open until its standard input closes.
// Usage: hold_file <file> [name]   (name becomes the process's short name)
// Prints "ready" once the file is open; exits 2 when it cannot open the file.
#include <cstdio>
#include <unistd.h>
#include <fcntl.h>
#include <sys/prctl.h>

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 2;
    if (argc > 2) prctl(PR_SET_NAME, argv[2], 0, 0, 0);
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    char byte;
    while (read(STDIN_FILENO, &byte, 1) > 0) {
    }
    close(fd);
    return 0;
}
