#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Processes of this machine, as far as the calling user may see them.
namespace quenra::platform {

struct HoldingProcess {
    std::uint32_t processId = 0;
    std::string name;  // the program's short name; empty when it cannot be read
};

// Every process that has `file` open, each once: on Linux in ascending process id order, on Windows
// in the order the Restart Manager reports them (callers keep the first few). Processes whose
// descriptors cannot be read (another user's, or gone meanwhile) are left out. Never throws;
// an unknown file yields an empty list.
std::vector<HoldingProcess> processesHoldingFile(const std::filesystem::path& file);

}  // namespace quenra::platform
