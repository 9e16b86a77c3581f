#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/processes.h"

// Names of the programs that keep a game file from being replaced, for the user to close.
// Called on the download worker after an installation step failed.
namespace quenra::patch {

inline constexpr std::size_t kMaxBlockingProcessNames = 3;

// At most three readable names of the processes that hold `file` open, without this process;
// possibly empty. Never throws and never reports: every failure gives an empty answer.
std::vector<std::string> findBlockingProcesses(const std::filesystem::path& file);

// The naming rule on its own: skips `ownProcessId`, names a holder without a name "process {pid}",
// folds names that are equal apart from ASCII case, and stops after three names.
std::vector<std::string> blockingProcessNames(const std::vector<platform::HoldingProcess>& holders,
                                              std::uint32_t ownProcessId);

}  // namespace quenra::patch
