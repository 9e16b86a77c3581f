#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patch/manifest.h"
#include "patch/verified_file_record.h"

// Decides at the start of a patch run whether the record of verified files may spare the hashing,
// writes the record after validation, and keeps the marker that tells the next start whether this
// run ended in order. Lives in the state folder next to the partial downloads. Manifest worker and
// download worker; the two never use the same file at the same time.
namespace quenra::patch {

class VerificationJournal {
public:
    static constexpr std::int64_t kFullPassIntervalNs = 7LL * 24 * 3600 * 1'000'000'000;
    static constexpr const char* kRecordFileName = "verified-files.txt";
    static constexpr const char* kMarkerFileName = "patch-run.active";

    VerificationJournal(std::filesystem::path stateFolder, std::filesystem::path gameRoot);

    // The record file as read, or why it could not be (VerifiedFileRecord::read): nothing with an
    // empty problem when there is none.
    struct RecordRead {
        std::optional<VerifiedFileRecord> record;
        std::string problem;
    };
    // Reads the record file; any thread, before beginRun, so that reading it can overlap other work.
    RecordRead readRecord() const;

    // Marks the run as begun and answers the record the validator may trust, or nothing when every
    // file must be hashed: no usable record (a damaged one is logged at WARN), another game folder
    // or manifest version, a previous run that did not end in order, a full pass older than seven
    // days, or `fullPassRequested`. `nowNs` is the system time.
    std::optional<VerifiedFileRecord> beginRun(const Manifest& manifest, bool fullPassRequested, std::int64_t nowNs);
    // The same with the record file already read by readRecord().
    std::optional<VerifiedFileRecord> beginRun(const Manifest& manifest, bool fullPassRequested, std::int64_t nowNs,
                                               RecordRead recordRead);

    // Replaces the record by the files proven valid in this run. `fullPass` says whether every file
    // was hashed (then `passStartNs` becomes the time of the last full pass); otherwise the time of
    // the previous full pass is kept from `previous`.
    void recordVerified(const Manifest& manifest, const std::vector<VerifiedFile>& verified, bool fullPass,
                        std::int64_t passStartNs, const std::optional<VerifiedFileRecord>& previous);

    // Adds files installed in this run (stamps taken after their install) to the record this run's
    // validation wrote, and writes it again. Its own time then says which of them the next start
    // still hashes: those stamped within kSettleNs of it. Nothing happens without a usable record.
    void recordInstalled(const std::vector<VerifiedFile>& installed);

    // The run ended in order: removes the marker.
    void endRun();

    std::filesystem::path recordFile() const { return stateFolder_ / kRecordFileName; }
    std::filesystem::path markerFile() const { return stateFolder_ / kMarkerFileName; }
    const std::string& gameFolder() const { return gameFolder_; }

private:
    std::filesystem::path stateFolder_;
    std::string gameFolder_;  // canonical, generic UTF-8
};

}  // namespace quenra::patch
