/*
 * Uploads one local file to an S3 key. Files up to kMultipartThreshold go as a single PUT carrying
 * the file's SHA-256; larger ones go as a multipart upload whose parts are hashed and sent slice
 * by slice from the file. A multipart upload can resume an earlier one: listed parts whose size
 * and MD5 match the same slice of the file are reused, and the rest are sent again. A failed part
 * upload or a failed completion aborts the upload on S3. headersForCdnFile picks the cache and
 * content-type headers for a path relative to the CDN folder.
 */
#include "s3_upload.h"

#include <fmt/format.h>

#include <openssl/evp.h>

#include <cstdio>
#include <map>
#include <memory>
#include <vector>

#include "cdn_layout.h"
#include "platform/crypto.h"
#include "s3/sigv4.h"
#include "s3_push.h"
#include "test_hook.h"

namespace quenra::cdn {
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// 16 MiB parts, larger only where 10,000 parts (S3's limit) would not hold the file.
std::uint64_t partSizeFor(std::uint64_t size) {
    constexpr std::uint64_t kMiB = 1ull << 20;
    // Grows in 16 MiB steps until the part count fits: a 200 GiB file needs 12,800 parts of 16
    // MiB, so the loop settles on 32 MiB and 6,400 parts. An empty file needs no step and gets 16
    // MiB.
    std::uint64_t part = 16 * kMiB;
    while ((size + part - 1) / part > 10000) part += 16 * kMiB;
    return part;
}

bool uploadMultipart(const s3::S3Client& client, const std::string& bucket, const UploadItem& item,
                     const s3::SentBytes& sent, std::string& error, std::atomic<std::uint64_t>* keptBytes) {
    // Parts already on S3 from the resumed upload, keyed by part number, to be matched against
    // this run's parts.
    std::map<int, s3::UploadedPart> kept;
    std::optional<std::string> uploadId;
    if (!item.resumeUploadId.empty()) {
        // An upload that is gone by now (aborted, expired) is simply started afresh.
        std::string ignored;
        // A failed listParts only leaves uploadId unset. A new upload is then created below, and
        // the caller's error text is untouched.
        if (const auto parts = client.listParts(bucket, item.key, item.resumeUploadId, ignored)) {
            for (const s3::UploadedPart& part : *parts) kept[part.number] = part;
            uploadId = item.resumeUploadId;
        }
    }
    if (!uploadId) uploadId = client.createMultipartUpload(bucket, item.key, item.headers, error);
    if (!uploadId) return false;
    // The part size depends only on the file size, so an unchanged file is cut at the same
    // boundaries as in the earlier run, and kept part numbers line up with the same byte ranges.
    const std::uint64_t partSize = partSizeFor(item.size);
    std::vector<std::string> etags;
    for (std::uint64_t offset = 0; offset < item.size; offset += partSize) {
        const std::uint64_t length = std::min(partSize, item.size - offset);
        // Part numbers are 1-based and follow the ETag list, which gains one entry per iteration.
        // Part N therefore covers bytes from (N-1)*partSize up to N*partSize.
        const int partNumber = static_cast<int>(etags.size()) + 1;
        const auto found = kept.find(partNumber);
        // A kept part is reused only when its length and the MD5 of this slice both match.
        // Otherwise control falls through and the part is uploaded again under the same number.
        if (found != kept.end() && found->second.size == length) {
            const auto md5 = md5OfSlice(item.file, offset, length, error);
            if (!md5) return false;
            if (*md5 == found->second.etag) {
                // Reused bytes are still reported through sent, so progress reaches the file size.
                // They are also added to keptBytes, so the caller can tell how much was skipped.
                if (sent) sent(length);
                if (keptBytes) *keptBytes += length;
                etags.push_back(*md5);
                continue;
            }
        }
        std::optional<std::string> etag;
        // uploadPart takes the slice's SHA-256, so it is computed first. A read failure here
        // leaves etag empty and takes the abort path below.
        if (const auto hash = sha256OfSlice(item.file, offset, length, error)) {
            etag = client.uploadPart(bucket, item.key, *uploadId, partNumber, {item.file, offset, length}, *hash, sent,
                                     error);
        }
        if (!etag) {
            std::string ignored;
            client.abortMultipartUpload(bucket, item.key, *uploadId, ignored);
            return false;
        }
        etags.push_back(*etag);
        // Runs after each newly sent part, not after reused ones.
        testHookStep("push-part-uploaded");
    }
    // The ETag list is in part-number order and includes the reused parts.
    if (!client.completeMultipartUpload(bucket, item.key, *uploadId, etags, error)) {
        std::string ignored;
        client.abortMultipartUpload(bucket, item.key, *uploadId, ignored);
        return false;
    }
    return true;
}

}  // namespace

// Opens the file afresh on each call and seeks to the offset, so each slice is hashed on its own
// handle. A file that ends before offset + length is reported as shorter than it was.
std::optional<std::string> md5OfSlice(const std::filesystem::path& file, std::uint64_t offset, std::uint64_t length,
                                      std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!in || fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0 || !context ||
        EVP_DigestInit_ex(context.get(), EVP_md5(), nullptr) != 1) {
        error = "cannot read " + file.string();
        return std::nullopt;
    }
    // Reads in 1 MiB blocks, so a part of any size is hashed without being held in memory.
    std::vector<unsigned char> buffer(1 << 20);
    while (length > 0) {
        const std::size_t got = std::fread(buffer.data(), 1, std::min<std::uint64_t>(buffer.size(), length), in.get());
        if (got == 0) {
            error = "cannot read " + file.string() + " (shorter than it was)";
            return std::nullopt;
        }
        EVP_DigestUpdate(context.get(), buffer.data(), got);
        length -= got;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_DigestFinal_ex(context.get(), digest, &size);
    // Hex-encoded with s3::hexOf, the form compared against the kept parts' ETags in
    // uploadMultipart.
    return s3::hexOf(digest, size);
}

std::optional<std::string> sha256OfSlice(const std::filesystem::path& file, std::uint64_t offset,
                                         std::uint64_t length, std::string& error) {
    std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
    if (!in || fseeko(in.get(), static_cast<off_t>(offset), SEEK_SET) != 0) {
        error = "cannot read " + file.string();
        return std::nullopt;
    }
    // Same block loop as md5OfSlice, but platform's SHA-256 stream can also fail at finish, which
    // is reported separately.
    platform::Sha256Stream hash;
    std::vector<unsigned char> buffer(1 << 20);
    while (length > 0) {
        const std::size_t got = std::fread(buffer.data(), 1, std::min<std::uint64_t>(buffer.size(), length), in.get());
        if (got == 0) {
            error = "cannot read " + file.string() + " (shorter than it was)";
            return std::nullopt;
        }
        hash.update(buffer.data(), got);
        length -= got;
    }
    const auto digest = hash.finish();
    if (!digest) {
        error = "SHA-256 failed";
        return std::nullopt;
    }
    return s3::hexOf(digest->data(), digest->size());
}

// Paths starting with kObjectsFolder, kIndexesFolder or kManifestsFolder followed by '/' get a
// year of caching (31,536,000 seconds) marked immutable; anything else gets no-cache. The content
// type goes by extension only: any ".json" path is application/json, everything else
// application/octet-stream.
s3::PutHeaders headersForCdnFile(const std::string& relativePath) {
    s3::PutHeaders headers;
    bool immutable = false;
    for (std::string_view folder : {layout::kObjectsFolder, layout::kIndexesFolder, layout::kManifestsFolder}) {
        immutable = immutable || relativePath.starts_with(std::string(folder) + "/");
    }
    headers.cacheControl = immutable ? "public, max-age=31536000, immutable" : "no-cache";
    headers.contentType = relativePath.ends_with(".json") ? "application/json" : "application/octet-stream";
    return headers;
}

bool uploadFile(const s3::S3Client& client, const std::string& bucket, const UploadItem& item,
                const s3::SentBytes& sent, std::string& error, std::atomic<std::uint64_t>* keptBytes) {
    // The test is strictly greater, so a file of exactly kMultipartThreshold bytes still goes as a
    // single PUT.
    if (item.size > kMultipartThreshold) return uploadMultipart(client, bucket, item, sent, error, keptBytes);
    // A SHA-256 already known from the item spares a full extra read of the file before the PUT.
    std::string hash = item.sha256Hex;
    if (hash.empty()) {
        const auto computed = sha256OfSlice(item.file, 0, item.size, error);
        if (!computed) return false;
        hash = *computed;
    }
    return client.putFile(bucket, item.key, {item.file, 0, item.size}, hash, item.headers, sent, error);
}

}  // namespace quenra::cdn
