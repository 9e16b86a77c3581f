#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>

#include "s3/s3_client.h"

// One local file to one S3 key: a single PUT up to kMultipartThreshold bytes, a multipart upload
// above it (each part hashed, sent and retried on its own; the upload is aborted when a part
// fails for good). The file is read as it is sent, never held whole.
namespace quenra::cdn {

struct UploadItem {
    std::filesystem::path file;
    std::string key;  // the full key, prefix included
    std::uint64_t size = 0;
    // The SHA-256 of the file when known (objects are named by it), else empty: computed here.
    std::string sha256Hex;
    s3::PutHeaders headers;
    // An unfinished multipart upload of this key left by a killed push: its parts whose size and
    // MD5 match the file's are kept, the others sent again. Empty to start a new upload.
    std::string resumeUploadId;
};

// `keptBytes` (when given) grows by the bytes of resumed parts that were not sent again.
bool uploadFile(const s3::S3Client& client, const std::string& bucket, const UploadItem& item,
                const s3::SentBytes& sent, std::string& error, std::atomic<std::uint64_t>* keptBytes = nullptr);

// The cache rule and type of a CDN file, by its path relative to the CDN folder (the README's table).
s3::PutHeaders headersForCdnFile(const std::string& relativePath);

// MD5 (lower-case hexadecimal) of [offset, offset + length) of `file`: the ETag of an uploaded part.
std::optional<std::string> md5OfSlice(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
                                      std::string& error);

// SHA-256 of [offset, offset + length) of `file`, read in blocks.
std::optional<std::string> sha256OfSlice(const std::filesystem::path& file, std::uint64_t offset,
                                         std::uint64_t length, std::string& error);

}  // namespace quenra::cdn
