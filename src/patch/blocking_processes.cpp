/*
 * Turns the processes that hold a file open into at most kMaxBlockingProcessNames display names.
 * findBlockingProcesses asks the platform for the holders and this process's id, and
 * blockingProcessNames filters, names and folds them.
 */
#include "patch/blocking_processes.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/process_info.h"
#include "util/text.h"

namespace quenra::patch {

std::vector<std::string> blockingProcessNames(const std::vector<platform::HoldingProcess>& holders,
                                              std::uint32_t ownProcessId) {
    std::vector<std::string> names;
    for (const platform::HoldingProcess& holder : holders) {
        if (holder.processId == ownProcessId) continue;
        // A name that is not valid UTF-8 is discarded, so the holder is shown by its number, such
        // as "process 4242".
        std::string name = util::isValidUtf8(holder.name) ? holder.name : std::string();
        if (name.empty()) name = fmt::format("process {}", holder.processId);
        // The first spelling seen is the one kept. A linear search is enough because the list
        // never grows past the limit.
        const bool seen = std::any_of(names.begin(), names.end(), [&](const std::string& known) {
            return util::equalsIgnoreAsciiCase(known, name);
        });
        if (seen) continue;
        names.push_back(std::move(name));
        if (names.size() == kMaxBlockingProcessNames) break;
    }
    return names;
}

std::vector<std::string> findBlockingProcesses(const std::filesystem::path& file) {
    // An empty path answers at once, without asking the platform.
    if (file.empty()) return {};
    try {
        return blockingProcessNames(platform::processesHoldingFile(file),
                                    platform::currentProcessId());
    } catch (...) {
        // Only allocation can fail here; the caller still reports its own failure without names.
        return {};
    }
}

}  // namespace quenra::patch
