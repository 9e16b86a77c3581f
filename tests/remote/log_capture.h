#pragma once

// Collects the log lines a piece of code writes (the log always copies them to standard error).
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace quenra::test {

class LogCapture {
public:
    LogCapture() { ::testing::internal::CaptureStderr(); }
    ~LogCapture() {
        if (!finished_) ::testing::internal::GetCapturedStderr();
    }

    // Stops capturing; answers the messages of the lines with `level`, in order.
    std::vector<std::string> finish(const std::string& level) {
        if (!finished_) {
            text_ = ::testing::internal::GetCapturedStderr();
            finished_ = true;
        }
        std::vector<std::string> messages;
        std::istringstream lines(text_);
        const std::string marker = "] [" + level + "] [thread ";
        for (std::string line; std::getline(lines, line);) {
            const auto at = line.find(marker);
            if (at == std::string::npos) continue;
            const auto end = line.find("] ", at + marker.size());
            if (end != std::string::npos) messages.push_back(line.substr(end + 2));
        }
        return messages;
    }

private:
    bool finished_ = false;
    std::string text_;
};

}  // namespace quenra::test
