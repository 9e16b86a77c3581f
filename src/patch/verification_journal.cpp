/*
 * Binds the record of verified files to one game folder and to the span of a patch run. beginRun
 * writes a marker holding the start time and returns the record only when nothing forces a full
 * pass; recordVerified rewrites the record from the validated files, recordInstalled appends
 * installed ones, and endRun deletes the marker. A marker still present at the next beginRun
 * forces a full pass.
 */
#include "patch/verification_journal.h"

#include <fstream>
#include <system_error>

#include "diag/log.h"
#include "platform/file_calls.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

VerificationJournal::VerificationJournal(fs::path stateFolder, fs::path gameRoot)
    : stateFolder_(std::move(stateFolder)) {
    // A root that weakly_canonical cannot resolve still gets a comparable key from its lexically
    // normalized form, which beginRun compares against the record's folder.
    std::error_code error;
    const fs::path canonical = fs::weakly_canonical(gameRoot, error);
    gameFolder_ = util::genericText(error ? gameRoot.lexically_normal() : canonical);
}

VerificationJournal::RecordRead VerificationJournal::readRecord() const {
    RecordRead read;
    read.record = VerifiedFileRecord::read(recordFile(), read.problem);
    return read;
}

std::optional<VerifiedFileRecord> VerificationJournal::beginRun(const Manifest& manifest, bool fullPassRequested,
                                                                std::int64_t nowNs) {
    return beginRun(manifest, fullPassRequested, nowNs, readRecord());
}

std::optional<VerifiedFileRecord> VerificationJournal::beginRun(const Manifest& manifest, bool fullPassRequested,
                                                                std::int64_t nowNs, RecordRead recordRead) {
    std::error_code error;
    // Whether the marker existed must be read before the marker below is rewritten, or every run
    // would look interrupted.
    const bool previousRunUnfinished = fs::exists(markerFile(), error);
    {
        std::ofstream marker(fs::streamPath(markerFile()), std::ios::binary | std::ios::trunc);
        marker << nowNs << '\n';
        if (!marker) diag::logWarn("Cannot mark the patch run as begun in '{}'", util::genericText(markerFile()));
    }

    std::optional<VerifiedFileRecord>& record = recordRead.record;
    // A damaged record is logged at WARN and refused here; a merely missing one gets the INFO
    // reason below.
    if (!recordRead.problem.empty()) {
        diag::logWarn("Ignoring the record of verified files '{}': {}; every file is hashed",
                      util::genericText(recordFile()), recordRead.problem);
        return std::nullopt;
    }
    const char* reason = nullptr;
    if (!record) {
        reason = "there is no record of verified files";
    } else if (fullPassRequested) {
        reason = "the player asked for it";
    } else if (previousRunUnfinished) {
        reason = "the previous patch run did not end cleanly";
    } else if (record->gameFolder() != gameFolder_) {
        reason = "the record of verified files belongs to another game folder";
    } else if (record->manifestVersion() != manifest.version) {
        reason = "the record of verified files belongs to another manifest version";
    } else if (nowNs - record->lastFullPassNs() >= kFullPassIntervalNs || record->lastFullPassNs() > nowNs) {
        reason = "the last full verification is seven days old or more";
    }
    if (reason) {
        diag::logInfo("Full verification of the game files: {}", reason);
        return std::nullopt;
    }
    return record;
}

void VerificationJournal::recordVerified(const Manifest& manifest, const std::vector<VerifiedFile>& verified,
                                         bool fullPass, std::int64_t passStartNs,
                                         const std::optional<VerifiedFileRecord>& previous) {
    // A partial pass keeps the previous full-pass time so the seven-day limit counts from the last
    // pass that hashed everything; with no previous record it becomes 0, which makes the next
    // start hash everything.
    const std::int64_t lastFullPass = fullPass ? passStartNs : (previous ? previous->lastFullPassNs() : 0);
    VerifiedFileRecord record(gameFolder_, manifest.version, lastFullPass);
    record.reserve(verified.size());
    for (const VerifiedFile& file : verified) record.add(file, passStartNs);
    std::string problem;
    if (!record.write(recordFile(), &problem)) {
        diag::logWarn("Cannot write the record of verified files: {}", problem);
    }
}

void VerificationJournal::recordInstalled(const std::vector<VerifiedFile>& installed) {
    if (installed.empty()) return;
    RecordRead read = readRecord();
    // Installed files are only appended to a record for this game folder; without one they are
    // simply hashed at the next start.
    if (!read.record || read.record->gameFolder() != gameFolder_) return;
    VerifiedFileRecord& record = *read.record;
    record.reserve(record.files().size() + installed.size());
    for (const VerifiedFile& file : installed) record.addInstalled(file);
    std::string problem;
    if (!record.write(recordFile(), &problem)) {
        diag::logWarn("Cannot add the installed files to the record of verified files: {}", problem);
    }
}

void VerificationJournal::endRun() {
    std::error_code error;
    fs::remove(markerFile(), error);
}

}  // namespace quenra::patch
