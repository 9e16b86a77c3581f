#pragma once

#include <filesystem>
#include <string>

#include <sys/types.h>

// A real process ("hold_file" from the test programs) that keeps a file open, under a short
// process name of the test's choice, until the holder is destroyed.
namespace quenra::test {

class FileHolder {
public:
    explicit FileHolder(const std::filesystem::path& file, const std::string& name = {});
    ~FileHolder() { stop(); }
    FileHolder(const FileHolder&) = delete;
    FileHolder& operator=(const FileHolder&) = delete;

    // True once the process has the file open.
    bool ready() const { return ready_; }
    pid_t pid() const { return pid_; }

    // Ends the process and collects it; the file is closed afterwards. Never waits on the holder's
    // good will: it is killed, so a test cannot hang here.
    void stop();

private:
    pid_t pid_ = -1;
    int input_ = -1;
    bool ready_ = false;
};

}  // namespace quenra::test
