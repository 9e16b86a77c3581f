#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>
#include <vector>

#include "patch/manifest.h"
#include "patch/verified_file_record.h"

// Compares the game directory with the update manifest and says which managed files must be
// fetched; also removes files that do not belong in the managed folders. Runs on the manifest
// worker; a validator is created for one pass and dropped.
namespace quenra::patch {

struct ValidationResult {
    std::vector<ManifestFile> missing;     // not present as regular files below the root
    std::vector<ManifestFile> mismatched;  // size unreadable or different, or hash different
    std::vector<ManifestFile> invalid;     // local path unsafe or not resolving below the root
    std::uint64_t bytesToDownload = 0;     // manifest sizes of missing + mismatched
    // Files proven valid, with the stamp that shows them unchanged since: by hashing (the stamp
    // did not move while the file was read) or by the record of verified files.
    std::vector<VerifiedFile> verified;
    std::uint64_t filesHashed = 0;   // files read and hashed, matching or not
    std::uint64_t filesTrusted = 0;  // files counted valid from the record without being read
    std::uint64_t bytesHashed = 0;
};

class FileValidator {
public:
    // `root` is the absolute game directory.
    explicit FileValidator(std::filesystem::path root);

    // Checks every manifest file in parallel (one pool sized by the processor count). Entries in
    // each list appear in the order their checks finished. A stop during the directory scan
    // answers an empty result; a stop during hashing records no mismatch for that file.
    // An exception from a check (e.g. out of memory) propagates to the caller. With `record`, a
    // file the record trusts (VerifiedFileRecord::trusts) counts as valid without being read.
    // `checked`, when given, counts the files whose check has ended, as they end.
    ValidationResult validateAgainstManifestParallel(const Manifest& manifest, std::stop_token stop,
                                                     const VerifiedFileRecord* record = nullptr,
                                                     std::atomic<std::uint64_t>* checked = nullptr) const;

    // Deletes every regular file inside the managed folders (UTF-8 texts relative to the root)
    // that the manifest does not list, then the directories that became empty, deepest first.
    // Never stops early; answers false when any folder was refused or anything failed. Details go
    // to standard error. A managed folder that does not exist is not a failure. `removedFiles`, when
    // given, receives the number of files deleted.
    bool removeUnmanagedFiles(const Manifest& manifest, const std::vector<std::string>& managedFolders,
                              std::uint64_t* removedFiles = nullptr) const;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// XXH64 (seed 0) of a file's whole contents, read in blocks. 0 when the file cannot be opened or
// read, or a stop was requested; since 0 is never a valid manifest hash it always mismatches.
std::uint64_t hashFile(const std::filesystem::path& file, std::stop_token stop);

// Writes "{what} '{path}': {error}\n" to standard error; the form of every scan diagnostic.
void reportPathProblem(std::string_view what, const std::filesystem::path& path,
                       const std::error_code& error);

}  // namespace quenra::patch
