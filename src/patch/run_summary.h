#pragma once

#include <cstdint>
#include <string>

// The figures of one patch run that support staff read in the log: how the files were checked,
// what was downloaded and removed, and how long it took.
namespace quenra::patch {

enum class RunResult {
    completed,  // every planned file installed (or nothing to do)
    cutShort,   // the run ended before its plan did: the window was closed mid-run
    failed,     // a file failed for good, the disk lacked room, or the run stopped on an error
};

struct RunSummary {
    RunResult result = RunResult::cutShort;
    std::uint64_t filesHashed = 0;   // files read and hashed
    std::uint64_t filesTrusted = 0;  // files counted valid from the record of verified files
    std::uint64_t bytesHashed = 0;
    std::uint64_t filesDownloaded = 0;  // planned files installed
    std::uint64_t bytesDownloaded = 0;  // bytes fetched in this run
    std::uint64_t bytesWholeFiles = 0;  // what downloading the same files whole would have fetched
    std::uint64_t chunkIndexBytes = 0;  // bytes of chunk indexes fetched for delta updates (not in bytesDownloaded)
    double downloadSeconds = 0.0;       // from the end of planning to the last installation
    std::uint64_t filesRemoved = 0;     // unmanaged files deleted by the cleanup
    double runSeconds = 0.0;            // from the start of the manifest stage to the end of the run

    // The one INFO line: "Patch run summary: completed; ..." (or "cut short", "failed"). The speed is bytesDownloaded / downloadSeconds
    // in MiB/s, 0 when nothing was downloaded.
    std::string line() const;
};

}  // namespace quenra::patch
