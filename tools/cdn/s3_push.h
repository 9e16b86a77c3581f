#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "progress_reporter.h"

// quenra-cdn push: a published CDN folder to S3-compatible object storage, in the order that
// keeps the bucket's live release whole at every moment:
//   1. one listing of the prefix tells what the bucket holds (objects, indexes and manifests never
//      change once written, so their names suffice; other files are compared by size and MD5);
//   2. multipart uploads left under the prefix by a push that was killed are resumed (parts that
//      match the file kept) when their file is still to be sent, else aborted;
//   3. objects and indexes the bucket lacks, N at a time; then manifests and the other files;
//   4. a second listing checks each uploaded key's size and that every object of the live
//      release is there;
//   5. config.json.sig, then config.json: the one switch;
//   6. with --delete, what the folder no longer holds is deleted from the bucket.
// Files over 64 MiB go as multipart uploads whose parts are retried alone. A prefix that holds
// files of another tree is refused before anything is written.
namespace quenra::cdn {

struct PushRequest {
    std::filesystem::path cdnDir;
    std::string target;    // s3://BUCKET[/PREFIX]
    std::string endpoint;  // --endpoint, empty for the environment's
    std::string region;    // --region, empty for the environment's
    unsigned jobs = 8;
    bool dryRun = false;
    // After the switch, delete the bucket's CDN files that the folder no longer holds: run prune
    // on the folder first, so its grace rule decides what players may still be fetching.
    bool deleteRemoved = false;
};

struct PushedFile {
    std::string key;  // relative to the prefix
    std::uint64_t size = 0;
};

struct PushSummary {
    bool dryRun = false;
    std::string bucket;
    std::string prefix;
    std::string endpoint;
    std::string liveManifest;
    std::vector<PushedFile> uploaded;  // in upload order of the phases (within one phase, any order)
    std::size_t unchanged = 0;
    std::uint64_t uploadedBytes = 0;
    std::size_t resumedUploads = 0;
    std::uint64_t resumedBytes = 0;  // parts of resumed uploads that were kept, not sent again
    std::size_t abortedUploads = 0;
    std::vector<std::string> deleted;  // with deleteRemoved (listed, not deleted, on a dry run)
};

// Files above this size go up as multipart uploads.
inline constexpr std::uint64_t kMultipartThreshold = 64ull << 20;

std::optional<PushSummary> pushToS3(const PushRequest& request, ProgressReporter& progress, std::string& error);

}  // namespace quenra::cdn
