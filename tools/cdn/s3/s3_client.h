#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "s3/s3_settings.h"

// A small S3 client over libcurl with path-style addressing (https://host/bucket/key), which every
// S3-compatible store accepts. Each request is signed with SigV4 at every attempt; 5xx answers,
// throttling (503 SlowDown), stalled or dropped connections are retried with exponential backoff
// and jitter. Every method may be called from several threads at once; each thread reuses its own
// connection. Failures come back as one text that names the cause (missing bucket, wrong
// credentials, clock skew, access denied, full bucket) and never holds a secret.
namespace quenra::cdn::s3 {

struct ObjectEntry {
    std::string key;
    std::uint64_t size = 0;
    std::string etag;  // without quotes
    std::string contentType;   // headObject only
    std::string cacheControl;  // headObject only
};

struct MultipartUpload {
    std::string key;
    std::string uploadId;
};

struct UploadedPart {
    int number = 0;
    std::uint64_t size = 0;
    std::string etag;  // without quotes; the MD5 of the part's bytes
};

// Bytes of a file sent as a request body: [offset, offset + length). The file is read as it is
// sent and again at each attempt, never held whole.
struct FileSlice {
    std::filesystem::path file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct PutHeaders {
    std::string contentType;
    std::string cacheControl;
};

// Called with the number of body bytes just sent (from the calling thread). An attempt that is
// retried reports its bytes again.
using SentBytes = std::function<void(std::uint64_t)>;

struct RetryPolicy {
    int attempts = 6;
    int firstDelayMs = 200;
    int maxDelayMs = 8000;
    long connectTimeoutSeconds = 10;
    // A transfer that moves no byte for this long is dropped and retried.
    long stallSeconds = 30;
};

class S3Client {
public:
    explicit S3Client(Settings settings, RetryPolicy retry = {});

    const std::string& endpoint() const { return settings_.endpoint; }

    // Every key under `prefix` (ListObjectsV2, following continuation tokens).
    std::optional<std::vector<ObjectEntry>> listObjects(const std::string& bucket, const std::string& prefix,
                                                        std::string& error) const;
    // The object's size and ETag; nullopt with an empty error when it does not exist.
    std::optional<ObjectEntry> headObject(const std::string& bucket, const std::string& key, std::string& error) const;

    // A small object's bytes (documents: config.json, manifests); nullopt when it cannot be read.
    std::optional<std::string> getObject(const std::string& bucket, const std::string& key, std::string& error) const;

    // `payloadSha256Hex` is the SHA-256 of the slice, signed and checked by the server.
    bool putFile(const std::string& bucket, const std::string& key, const FileSlice& slice,
                 const std::string& payloadSha256Hex, const PutHeaders& headers, const SentBytes& sent,
                 std::string& error) const;
    bool putBytes(const std::string& bucket, const std::string& key, const std::string& body,
                  const PutHeaders& headers, std::string& error) const;

    std::optional<std::string> createMultipartUpload(const std::string& bucket, const std::string& key,
                                                     const PutHeaders& headers, std::string& error) const;
    // The part's ETag.
    std::optional<std::string> uploadPart(const std::string& bucket, const std::string& key,
                                          const std::string& uploadId, int partNumber, const FileSlice& slice,
                                          const std::string& payloadSha256Hex, const SentBytes& sent,
                                          std::string& error) const;
    bool completeMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                 const std::vector<std::string>& partEtags, std::string& error) const;
    bool abortMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                              std::string& error) const;
    // The parts an unfinished upload holds so far.
    std::optional<std::vector<UploadedPart>> listParts(const std::string& bucket, const std::string& key,
                                                       const std::string& uploadId, std::string& error) const;
    std::optional<std::vector<MultipartUpload>> listMultipartUploads(const std::string& bucket,
                                                                     const std::string& prefix,
                                                                     std::string& error) const;

    // Batch delete (1000 keys per request); a key that is already gone counts as deleted.
    bool deleteObjects(const std::string& bucket, const std::vector<std::string>& keys, std::string& error) const;

    // For setting up a bucket (tests, the demo).
    bool createBucket(const std::string& bucket, std::string& error) const;
    bool putBucketPolicy(const std::string& bucket, const std::string& policyJson, std::string& error) const;

    struct Request;
    struct Response {
        long status = 0;
        std::string body;
        std::string etag;
        std::uint64_t contentLength = 0;
        std::string contentType;
        std::string cacheControl;
    };

private:
    std::optional<Response> perform(const Request& request, std::string& error) const;
    std::optional<Response> attempt(const Request& request, std::string& transportError) const;

    Settings settings_;
    RetryPolicy retry_;
};

// The message for an S3 error answer: `code` from its XML (may be empty), for `bucket`.
std::string describeS3Error(long status, const std::string& code, const std::string& message,
                            const std::string& bucket);

}  // namespace quenra::cdn::s3
