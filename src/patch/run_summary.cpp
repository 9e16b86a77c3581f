/*
 * Turns a RunSummary into its single log line, naming the result and deriving an average download
 * speed from the byte and time counters.
 */
#include "patch/run_summary.h"

#include <fmt/format.h>

namespace quenra::patch {

namespace {

const char* resultText(RunResult result) {
    switch (result) {
        case RunResult::completed: return "completed";
        case RunResult::failed: return "failed";
        // cutShort, and any value outside the enum, reaches the "cut short" return after the
        // switch.
        case RunResult::cutShort: break;
    }
    return "cut short";
}

}  // namespace

std::string RunSummary::line() const {
    constexpr double kMebibyte = 1024.0 * 1024.0;
    // Testing both operands keeps the speed at 0 instead of dividing by zero. For example,
    // 10485760 bytes in 4 s gives 2.5 MiB/s.
    const double speed = bytesDownloaded > 0 && downloadSeconds > 0.0
                             ? static_cast<double>(bytesDownloaded) / kMebibyte / downloadSeconds
                             : 0.0;
    // Files checked is the sum of hashed and trusted files, printed before its two parts.
    return fmt::format(
        "Patch run summary: {}; {} file(s) checked ({} hashed, {} trusted from the record of verified files), {} "
        "byte(s) hashed; {} file(s) downloaded, {} byte(s) ({} byte(s) as whole files) and {} byte(s) of chunk "
        "indexes, average {:.1f} MiB/s; {} file(s) removed; run took {:.2f} s",
        resultText(result), filesHashed + filesTrusted, filesHashed, filesTrusted, bytesHashed, filesDownloaded,
        bytesDownloaded, bytesWholeFiles, chunkIndexBytes, speed, filesRemoved, runSeconds);
}

}  // namespace quenra::patch
