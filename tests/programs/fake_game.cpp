// Test helper standing in for the game client: records its working directory and its argument
// vector into a file of its own below $QUENRA_FAKE_GAME_RECORDS, then exits 0.
// Record format: the working directory, then each argument (argv[0] included), each followed by a
// NUL byte. The record appears under its final name "launch-<pid>" only when complete.
#include <cstdio>
#include <cstdlib>
#include <string>

#include <limits.h>
#include <unistd.h>

int main(int argc, char** argv) {
    const char* folder = std::getenv("QUENRA_FAKE_GAME_RECORDS");
    if (!folder || !*folder) return 2;
    char directory[PATH_MAX];
    if (!getcwd(directory, sizeof directory)) return 3;
    std::string record(directory);
    record += '\0';
    for (int index = 0; index < argc; ++index) {
        record += argv[index];
        record += '\0';
    }
    const std::string name = std::string(folder) + "/launch-" + std::to_string(getpid());
    const std::string partial = name + ".partial";
    std::FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) return 4;
    const bool written = std::fwrite(record.data(), 1, record.size(), file) == record.size();
    if (std::fclose(file) != 0 || !written) return 5;
    return std::rename(partial.c_str(), name.c_str()) == 0 ? 0 : 6;
}
