/*
 * A small S3 client over libcurl. Each public method fills in a Request and hands it to perform.
 * perform calls attempt repeatedly, waiting with a growing, randomized delay between tries.
 * attempt signs the request in the AWS Signature Version 4 way through authorizationHeader and
 * runs one transfer on the calling thread's reused curl handle. A transport error that must not be
 * retried reaches perform marked by a leading '!'. Paginated listings follow the server's
 * continuation token or markers until the answer is no longer truncated, and describeS3Error turns
 * S3 error codes into advice for the operator.
 */
#include "s3/s3_client.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>
#include <variant>

#include "platform/tls_trust.h"
#include "s3/s3_xml.h"
#include "test_hook.h"
#include "util/base64.h"
#include "util/text.h"

namespace quenra::cdn::s3 {

struct S3Client::Request {
    std::string method = "GET";
    std::string bucket;
    std::string key;
    NameValueList query;
    // attempt adds those headers itself, and they must not be put here as well.
    NameValueList headers;  // besides host, x-amz-date, x-amz-content-sha256 and the token
    // No body, text held in memory, or a byte range of a file that is read from disk while
    // sending.
    std::variant<std::monostate, std::string, FileSlice> body;
    // attempt uses this value as given for a file slice. It hashes only string bodies, and for no
    // body it uses the hash of the empty string.
    std::string payloadSha256Hex;  // of a FileSlice body; computed here for a string body
    // Called with each chunk handed to curl, but only for file bodies, so uploads can report their
    // progress.
    SentBytes sent;
};

namespace {

// An ETag as S3 writes it, in quotes, without them.
std::string unquotedEtag(std::string etag) {
    // For example, "\"abc\"" becomes abc. A value without quotes on both ends, including a single
    // quote character, is returned as it is.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') return etag.substr(1, etag.size() - 2);
    return etag;
}

// Answers larger than this are not S3's XML: refuse them instead of growing without bound.
constexpr std::size_t kMaxAnswerBytes = 64u << 20;
// S3's batch delete accepts at most 1000 keys per request.
constexpr int kDeleteBatch = 1000;

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// One handle per thread, kept between requests so its connection is reused.
CURL* threadHandle() {
    // Initialized on each thread's first call and cleaned up when that thread ends. If
    // curl_easy_init fails, the handle is null, and attempt reports this.
    thread_local std::unique_ptr<CURL, CurlDeleter> handle([] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return curl_easy_init();
    }());
    return handle.get();
}

// Either `file` or `text` supplies the bytes. `position` is used only for text. `remaining` counts
// down to 0, which ends the upload.
struct BodySource {
    std::unique_ptr<std::FILE, FileCloser> file;
    const std::string* text = nullptr;
    std::uint64_t position = 0;
    std::uint64_t remaining = 0;
    const SentBytes* sent = nullptr;
};

// curl's read callback. It copies at most the lesser of curl's buffer and the bytes left: with a
// 16384-byte buffer and 10000 bytes left, it copies 10000, and the next call returns 0 to end the
// body.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
    auto* source = static_cast<BodySource*>(user);
    const std::uint64_t wanted = std::min<std::uint64_t>(size * count, source->remaining);
    if (wanted == 0) return 0;
    std::size_t got = 0;
    if (source->file) {
        got = std::fread(buffer, 1, wanted, source->file.get());
        // A file that shrank while being sent: abort rather than send fewer bytes than announced.
        if (got == 0) return CURL_READFUNC_ABORT;
    } else {
        std::memcpy(buffer, source->text->data() + source->position, wanted);
        got = wanted;
    }
    source->position += got;
    source->remaining -= got;
    if (source->sent && *source->sent) (*source->sent)(got);
    return got;
}

struct Answer {
    std::string body;
    std::string etag;
    std::string contentType;
    std::string cacheControl;
    std::uint64_t contentLength = 0;
    bool tooLarge = false;
};

size_t writeAnswer(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    // Accepting fewer bytes than offered makes curl fail with a write error, which
    // isRetryableTransport treats as final. tooLarge lets attempt give that failure its own
    // message.
    if (answer->body.size() + size * count > kMaxAnswerBytes) {
        answer->tooLarge = true;
        return 0;
    }
    answer->body.append(data, size * count);
    return size * count;
}

// curl calls this once per header line. Lines without a colon, such as the status line, are
// skipped. Names are lowercased because HTTP header names are case-insensitive. A later header of
// the same name overwrites an earlier one.
size_t readHeader(char* data, size_t size, size_t count, void* user) {
    auto* answer = static_cast<Answer*>(user);
    const std::string_view line(data, size * count);
    const auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        const std::string name = util::asciiLower(line.substr(0, colon));
        std::string value(line.substr(colon + 1));
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.pop_back();
        while (!value.empty() && value.front() == ' ') value.erase(value.begin());
        if (name == "etag") {
            answer->etag = unquotedEtag(value);
        } else if (name == "content-type") {
            answer->contentType = value;
        } else if (name == "cache-control") {
            answer->cacheControl = value;
        } else if (name == "content-length") {
            // A value that is not a number gives 0.
            answer->contentLength = std::strtoull(value.c_str(), nullptr, 10);
        }
    }
    return size * count;
}

// Configuration errors, TLS trust failures and transfers this code aborted itself (a shrinking
// file, an oversized answer) are final. Any other failure, such as a timeout, a stall or a reset
// connection, is tried again.
bool isRetryableTransport(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_ABORTED_BY_CALLBACK:
        case CURLE_READ_ERROR:
        case CURLE_WRITE_ERROR:
            return false;
        default:
            return true;
    }
}

bool isRetryableAnswer(long status, const std::string& code) {
    // Server errors, 429, and S3's two throttling codes are worth another try. Other 4xx answers
    // are final at once.
    return status >= 500 || status == 429 || code == "RequestTimeout" || code == "SlowDown";
}

// Content-MD5 takes the base64 text of the raw 16-byte digest, not its hex form.
std::string md5Base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return util::encodeBase64(std::span<const unsigned char>(digest, length));
}

std::string hostOf(const std::string& endpoint) { return endpoint.substr(endpoint.find("://") + 3); }

}  // namespace

// Known S3 codes become advice for the operator. Anything else falls back to "the server answered
// <status> <code>: <message>", leaving out the parts that are empty.
std::string describeS3Error(long status, const std::string& code, const std::string& message,
                            const std::string& bucket) {
    if (code == "NoSuchBucket") return "bucket '" + bucket + "' does not exist";
    if (code == "InvalidAccessKeyId") {
        return "the server does not know this access key (wrong credentials: check AWS_ACCESS_KEY_ID or the profile)";
    }
    if (code == "SignatureDoesNotMatch") {
        return "the secret key does not match the access key (wrong credentials: check AWS_SECRET_ACCESS_KEY or the "
               "profile)";
    }
    if (code == "RequestTimeTooSkewed") {
        return "this machine's clock differs too much from the server's (clock skew): correct the clock";
    }
    if (code == "ExpiredToken" || code == "InvalidToken") return "the session token has expired or is not valid";
    if (code == "AccessDenied") {
        return "access denied to bucket '" + bucket +
               "' (the credentials may not do this: a read-only bucket or a missing permission)";
    }
    // 507 is HTTP's Insufficient Storage, which stores may send with no S3 code.
    if (code == "QuotaExceeded" || code == "InsufficientCapacity" || status == 507) {
        return "bucket '" + bucket + "' is full (quota exceeded or no space left on the store)";
    }
    if (code == "XAmzContentSHA256Mismatch" || code == "BadDigest") {
        return "the bytes the server received differ from the file's (changed while being sent, or damaged)";
    }
    if (code == "SlowDown") return "the server kept asking to slow down (503 SlowDown)";
    std::string text = "the server answered " + std::to_string(status);
    if (!code.empty()) text += " " + code;
    if (!message.empty()) text += ": " + message;
    return text;
}

S3Client::S3Client(Settings settings, RetryPolicy retry) : settings_(std::move(settings)), retry_(retry) {}

// Makes one try with no retrying. Any HTTP answer, whatever its status, becomes a Response.
// nullopt means no answer arrived, and transportError holds the reason.
std::optional<S3Client::Response> S3Client::attempt(const Request& request, std::string& transportError) const {
    CURL* handle = threadHandle();
    if (!handle) {
        transportError = "libcurl could not start";
        return std::nullopt;
    }
    // Reset clears the options of the previous request on this thread, while the handle keeps its
    // open connections.
    curl_easy_reset(handle);

    // The bucket goes in the path rather than the host name. The same URI is both requested and
    // signed, so the two must stay built from these values.
    std::string canonicalUri = "/" + uriEncode(request.bucket, false);
    if (!request.key.empty()) canonicalUri += "/" + uriEncode(request.key, true);
    const std::string query = canonicalQueryString(request.query);
    // The same canonical query string is used both in the URL and, through signing.query, in the
    // signature, so the two agree.
    const std::string url = settings_.endpoint + canonicalUri + (query.empty() ? "" : "?" + query);

    BodySource source;
    std::string payloadHash = request.payloadSha256Hex;
    if (const auto* text = std::get_if<std::string>(&request.body)) {
        source.text = text;
        source.remaining = text->size();
        payloadHash = sha256Hex(*text);
    } else if (const auto* slice = std::get_if<FileSlice>(&request.body)) {
        source.file.reset(std::fopen(slice->file.c_str(), "rb"));
        // fseeko with off_t can reach slice offsets beyond what a long can hold.
        if (!source.file || fseeko(source.file.get(), static_cast<off_t>(slice->offset), SEEK_SET) != 0) {
            transportError = "cannot read " + slice->file.string();
            return std::nullopt;
        }
        source.remaining = slice->length;
        source.sent = &request.sent;
    } else {
        payloadHash = sha256Hex("");
    }
    // Taken before the transfer starts, because readBody counts `remaining` down to 0 while
    // sending.
    const std::uint64_t bodySize = source.remaining;

    SigningRequest signing;
    signing.method = request.method;
    signing.canonicalUri = canonicalUri;
    signing.query = request.query;
    signing.payloadSha256Hex = payloadHash;
    // testClockOffsetSeconds shifts the signing time by its value.
    const std::string amzDate =
        amzDateOf(std::chrono::system_clock::now() + std::chrono::seconds(testClockOffsetSeconds()));
    // Every header listed here is both signed and sent by the loop below. A header sent but not
    // signed, or signed but not sent, would break the signature.
    signing.headers = {{"host", hostOf(settings_.endpoint)}, {"x-amz-date", amzDate},
                       {"x-amz-content-sha256", payloadHash}};
    if (!settings_.credentials.sessionToken.empty()) {
        signing.headers.emplace_back("x-amz-security-token", settings_.credentials.sessionToken);
    }
    for (const auto& header : request.headers) signing.headers.push_back(header);
    const std::string authorization = authorizationHeader(signing, settings_.credentials, settings_.region, amzDate);

    std::unique_ptr<curl_slist, SlistDeleter> headerList;
    auto addHeader = [&](const std::string& line) {
        // curl_slist_append returns the list's new head, so ownership passes out through release
        // and back in through reset.
        headerList.reset(curl_slist_append(headerList.release(), line.c_str()));
    };
    for (const auto& [name, value] : signing.headers) addHeader(name + ": " + value);
    addHeader("Authorization: " + authorization);
    // RGW sends no "100 Continue" on some requests; waiting for it costs a second each time.
    addHeader("Expect:");
    // A header with an empty value, such as "Content-Type:", makes curl send no such header
    // instead of its own default.
    if (!std::holds_alternative<std::monostate>(request.body) || request.method == "POST") {
        // libcurl would add a form type to a POST; the body's type is the signed one or none.
        bool typed = false;
        for (const auto& [name, value] : request.headers) typed = typed || util::asciiLower(name) == "content-type";
        if (!typed) addHeader("Content-Type:");
    }

    Answer answer;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps curl from using signals for timeouts, which libcurl requires when it is used from
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, retry_.connectTimeoutSeconds);
    // A transfer slower than 1 byte per second for stallSeconds is aborted with a timeout, and
    // timeouts are retried.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, retry_.stallSeconds);
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headerList.get());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, writeAnswer);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, readHeader);
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &answer);
    if (platform::applySystemTrustStore(handle) != CURLE_OK) {
        transportError = "the system's certificate store could not be set";
        return std::nullopt;
    }
    if (request.method == "HEAD") {
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    } else if (request.method == "PUT") {
        curl_easy_setopt(handle, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &source);
        // With the size given, curl sends a Content-Length instead of a chunked body.
        curl_easy_setopt(handle, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bodySize));
    } else if (request.method == "POST") {
        curl_easy_setopt(handle, CURLOPT_POST, 1L);
        curl_easy_setopt(handle, CURLOPT_READFUNCTION, readBody);
        curl_easy_setopt(handle, CURLOPT_READDATA, &source);
        // POST bodies are read through the same callback, with their length announced up front.
        curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(bodySize));
    } else if (request.method != "GET") {
        // DELETE and other methods without a body go through a custom request line.
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode code = curl_easy_perform(handle);
    if (code != CURLE_OK) {
        transportError = errorBuffer[0] ? errorBuffer : curl_easy_strerror(code);
        if (answer.tooLarge) transportError = "the answer is larger than any S3 answer";
        // perform strips this '!' and stops retrying. Without it, even a transfer this code
        // aborted itself would be tried again.
        if (!isRetryableTransport(code)) transportError = "!" + transportError;  // marks it final
        return std::nullopt;
    }
    Response response;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    response.body = std::move(answer.body);
    response.etag = std::move(answer.etag);
    response.contentLength = answer.contentLength;
    response.contentType = std::move(answer.contentType);
    response.cacheControl = std::move(answer.cacheControl);
    return response;
}

std::optional<S3Client::Response> S3Client::perform(const Request& request, std::string& error) const {
    // Each thread has its own generator, so threads retrying together pick different delays.
    thread_local std::mt19937 random(std::random_device{}());
    const std::string what = request.method + " " + (request.key.empty() ? request.bucket : request.key);
    for (int attemptNumber = 1;; ++attemptNumber) {
        std::string transportError;
        std::optional<Response> response = attempt(request, transportError);
        std::string reason;
        if (response) {
            // Any status below 300 is success, and the caller reads the body as it needs.
            if (response->status < 300) return response;
            const std::string code = xmlFirst(response->body, "Code");
            if (!isRetryableAnswer(response->status, code) || attemptNumber >= retry_.attempts) {
                // A HEAD answer has no body; its status says enough.
                std::string fallback = code;
                // A HEAD answer has no body to carry a code, so one is made from the status. A
                // request without a key is about the bucket itself, so its 404 means NoSuchBucket.
                if (fallback.empty() && response->status == 404) fallback = request.key.empty() ? "NoSuchBucket" : "NoSuchKey";
                if (fallback.empty() && response->status == 403) fallback = "AccessDenied";
                error = what + ": " + describeS3Error(response->status, fallback, xmlFirst(response->body, "Message"),
                                                      request.bucket);
                if (attemptNumber > 1) error += fmt::format(" (after {} attempts)", attemptNumber);
                return std::nullopt;
            }
            reason = std::to_string(response->status) + (code.empty() ? "" : " " + code);
        } else {
            const bool final = transportError.starts_with('!');
            if (final) transportError.erase(0, 1);
            if (final || attemptNumber >= retry_.attempts) {
                error = what + ": cannot reach " + settings_.endpoint + ": " + transportError;
                if (attemptNumber > 1) error += fmt::format(" (after {} attempts)", attemptNumber);
                return std::nullopt;
            }
            reason = transportError;
        }
        // The ceiling doubles with each attempt, up to maxDelayMs, and the shift stops at 10
        // doublings. With a first delay of 200 ms, the third attempt's ceiling is 800 ms, and the
        // wait is drawn between 400 and 800 ms.
        const int ceiling = std::min(retry_.maxDelayMs, retry_.firstDelayMs << std::min(attemptNumber - 1, 10));
        const int delay = std::uniform_int_distribution<int>(ceiling / 2, ceiling)(random);
        fmt::print(stderr, "quenra-cdn: {} failed ({}); attempt {} of {} in {} ms\n", what, reason, attemptNumber + 1,
                   retry_.attempts, delay);
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
}

// A version 2 listing, up to 1000 keys per page. Each next page is asked for with the previous
// page's continuation token.
std::optional<std::vector<ObjectEntry>> S3Client::listObjects(const std::string& bucket, const std::string& prefix,
                                                              std::string& error) const {
    std::vector<ObjectEntry> entries;
    std::string token;
    for (;;) {
        Request request;
        request.bucket = bucket;
        request.query = {{"list-type", "2"}, {"max-keys", "1000"}};
        if (!prefix.empty()) request.query.emplace_back("prefix", prefix);
        if (!token.empty()) request.query.emplace_back("continuation-token", token);
        auto response = perform(request, error);
        if (!response) return std::nullopt;
        for (const std::string& block : xmlBlocks(response->body, "Contents")) {
            ObjectEntry entry;
            entry.key = xmlFirst(block, "Key");
            entry.size = std::strtoull(xmlFirst(block, "Size").c_str(), nullptr, 10);
            entry.etag = unquotedEtag(xmlFirst(block, "ETag"));
            entries.push_back(std::move(entry));
        }
        // The listing is complete when the answer is not truncated. A truncated answer that gives
        // no token is refused rather than returned short.
        if (xmlFirst(response->body, "IsTruncated") != "true") return entries;
        token = xmlFirst(response->body, "NextContinuationToken");
        if (token.empty()) {
            error = "the listing of " + bucket + " is cut short without a continuation token";
            return std::nullopt;
        }
    }
}

// nullopt with `error` left unchanged means the key is absent. nullopt with `error` set means the
// request itself failed.
std::optional<ObjectEntry> S3Client::headObject(const std::string& bucket, const std::string& key,
                                                 std::string& error) const {
    Request request;
    request.method = "HEAD";
    request.bucket = bucket;
    request.key = key;
    std::string failure;
    auto response = perform(request, failure);
    if (!response) {
        // A missing key is an answer, not a failure; a missing bucket stays one.
        if (failure.find("NoSuchKey") != std::string::npos || failure.ends_with("answered 404")) {
            return std::nullopt;
        }
        error = failure;
        return std::nullopt;
    }
    return ObjectEntry{key, response->contentLength, response->etag, response->contentType, response->cacheControl};
}

// The whole object is held in memory, so objects above the 64 MiB answer limit fail.
std::optional<std::string> S3Client::getObject(const std::string& bucket, const std::string& key,
                                               std::string& error) const {
    Request request;
    request.bucket = bucket;
    request.key = key;
    auto response = perform(request, error);
    if (!response) return std::nullopt;
    return std::move(response->body);
}

bool S3Client::putFile(const std::string& bucket, const std::string& key, const FileSlice& slice,
                       const std::string& payloadSha256Hex, const PutHeaders& headers, const SentBytes& sent,
                       std::string& error) const {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.key = key;
    if (!headers.contentType.empty()) request.headers.emplace_back("content-type", headers.contentType);
    if (!headers.cacheControl.empty()) request.headers.emplace_back("cache-control", headers.cacheControl);
    request.body = slice;
    request.payloadSha256Hex = payloadSha256Hex;
    request.sent = sent;
    return perform(request, error).has_value();
}

bool S3Client::putBytes(const std::string& bucket, const std::string& key, const std::string& body,
                        const PutHeaders& headers, std::string& error) const {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.key = key;
    if (!headers.contentType.empty()) request.headers.emplace_back("content-type", headers.contentType);
    if (!headers.cacheControl.empty()) request.headers.emplace_back("cache-control", headers.cacheControl);
    request.body = body;
    return perform(request, error).has_value();
}

// The empty string body gives an announced length of 0 and the empty-payload hash. The answer's
// UploadId identifies the upload for every later part call.
std::optional<std::string> S3Client::createMultipartUpload(const std::string& bucket, const std::string& key,
                                                           const PutHeaders& headers, std::string& error) const {
    Request request;
    request.method = "POST";
    request.bucket = bucket;
    request.key = key;
    request.query = {{"uploads", ""}};
    if (!headers.contentType.empty()) request.headers.emplace_back("content-type", headers.contentType);
    if (!headers.cacheControl.empty()) request.headers.emplace_back("cache-control", headers.cacheControl);
    request.body = std::string();
    auto response = perform(request, error);
    if (!response) return std::nullopt;
    std::string uploadId = xmlFirst(response->body, "UploadId");
    if (uploadId.empty()) {
        error = "POST " + key + ": the answer names no upload";
        return std::nullopt;
    }
    return uploadId;
}

// Each part's ETag is returned so that completeMultipartUpload can list them in order.
std::optional<std::string> S3Client::uploadPart(const std::string& bucket, const std::string& key,
                                                const std::string& uploadId, int partNumber, const FileSlice& slice,
                                                const std::string& payloadSha256Hex, const SentBytes& sent,
                                                std::string& error) const {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.key = key;
    request.query = {{"partNumber", std::to_string(partNumber)}, {"uploadId", uploadId}};
    request.body = slice;
    request.payloadSha256Hex = payloadSha256Hex;
    request.sent = sent;
    auto response = perform(request, error);
    if (!response) return std::nullopt;
    if (response->etag.empty()) {
        error = fmt::format("PUT {} part {}: the answer carries no ETag", key, partNumber);
        return std::nullopt;
    }
    return response->etag;
}

// Parts are numbered from 1 in the order of `partEtags`, so the caller must keep them in part
// order. The quotes removed from ETags are put back here.
bool S3Client::completeMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                       const std::vector<std::string>& partEtags, std::string& error) const {
    std::string body = "<CompleteMultipartUpload>";
    for (std::size_t i = 0; i < partEtags.size(); ++i) {
        body += fmt::format("<Part><PartNumber>{}</PartNumber><ETag>\"{}\"</ETag></Part>", i + 1,
                            xmlEscape(partEtags[i]));
    }
    body += "</CompleteMultipartUpload>";
    Request request;
    request.method = "POST";
    request.bucket = bucket;
    request.key = key;
    request.query = {{"uploadId", uploadId}};
    request.headers = {{"content-type", "application/xml"}};
    request.body = body;
    auto response = perform(request, error);
    if (!response) return false;
    // S3 may answer 200 and still report a failure in the body.
    if (response->body.find("<Error>") != std::string::npos) {
        error = "POST " + key + ": " + describeS3Error(response->status, xmlFirst(response->body, "Code"),
                                                      xmlFirst(response->body, "Message"), bucket);
        return false;
    }
    return true;
}

// An upload the server no longer knows counts as aborted, so aborting the same upload twice still
// succeeds.
bool S3Client::abortMultipartUpload(const std::string& bucket, const std::string& key, const std::string& uploadId,
                                    std::string& error) const {
    Request request;
    request.method = "DELETE";
    request.bucket = bucket;
    request.key = key;
    request.query = {{"uploadId", uploadId}};
    std::string failure;
    if (perform(request, failure)) return true;
    if (failure.find("NoSuchUpload") != std::string::npos) return true;
    error = failure;
    return false;
}

// Pages are followed by part-number marker. An answer that is truncated but gives no marker ends
// the listing with what has been read so far.
std::optional<std::vector<UploadedPart>> S3Client::listParts(const std::string& bucket, const std::string& key,
                                                             const std::string& uploadId, std::string& error) const {
    std::vector<UploadedPart> parts;
    std::string marker;
    for (;;) {
        Request request;
        request.bucket = bucket;
        request.key = key;
        request.query = {{"uploadId", uploadId}};
        if (!marker.empty()) request.query.emplace_back("part-number-marker", marker);
        auto response = perform(request, error);
        if (!response) return std::nullopt;
        for (const std::string& block : xmlBlocks(response->body, "Part")) {
            UploadedPart part;
            part.number = std::atoi(xmlFirst(block, "PartNumber").c_str());
            part.size = std::strtoull(xmlFirst(block, "Size").c_str(), nullptr, 10);
            part.etag = unquotedEtag(xmlFirst(block, "ETag"));
            parts.push_back(std::move(part));
        }
        if (xmlFirst(response->body, "IsTruncated") != "true") return parts;
        marker = xmlFirst(response->body, "NextPartNumberMarker");
        if (marker.empty()) return parts;
    }
}

// Pages are followed by the pair of key marker and upload-id marker. If both are missing, the
// uploads read so far are returned.
std::optional<std::vector<MultipartUpload>> S3Client::listMultipartUploads(const std::string& bucket,
                                                                           const std::string& prefix,
                                                                           std::string& error) const {
    std::vector<MultipartUpload> uploads;
    std::string keyMarker;
    std::string uploadIdMarker;
    for (;;) {
        Request request;
        request.bucket = bucket;
        request.query = {{"uploads", ""}};
        if (!prefix.empty()) request.query.emplace_back("prefix", prefix);
        if (!keyMarker.empty()) request.query.emplace_back("key-marker", keyMarker);
        if (!uploadIdMarker.empty()) request.query.emplace_back("upload-id-marker", uploadIdMarker);
        auto response = perform(request, error);
        if (!response) return std::nullopt;
        for (const std::string& block : xmlBlocks(response->body, "Upload")) {
            uploads.push_back({xmlFirst(block, "Key"), xmlFirst(block, "UploadId")});
        }
        if (xmlFirst(response->body, "IsTruncated") != "true") return uploads;
        keyMarker = xmlFirst(response->body, "NextKeyMarker");
        uploadIdMarker = xmlFirst(response->body, "NextUploadIdMarker");
        if (keyMarker.empty() && uploadIdMarker.empty()) return uploads;
    }
}

// Deletes in batches of kDeleteBatch. Quiet mode makes S3 list only the keys that failed. The
// first failure is reported, and batches sent before it stay deleted.
bool S3Client::deleteObjects(const std::string& bucket, const std::vector<std::string>& keys,
                             std::string& error) const {
    for (std::size_t start = 0; start < keys.size(); start += kDeleteBatch) {
        std::string body = "<Delete><Quiet>true</Quiet>";
        for (std::size_t i = start; i < std::min(keys.size(), start + kDeleteBatch); ++i) {
            body += "<Object><Key>" + xmlEscape(keys[i]) + "</Key></Object>";
        }
        body += "</Delete>";
        Request request;
        request.method = "POST";
        request.bucket = bucket;
        request.query = {{"delete", ""}};
        // S3 requires a checksum of a batch delete's body.
        request.headers = {{"content-type", "application/xml"}, {"content-md5", md5Base64(body)}};
        request.body = body;
        auto response = perform(request, error);
        if (!response) return false;
        const auto failures = xmlBlocks(response->body, "Error");
        if (!failures.empty()) {
            error = "delete " + xmlFirst(failures.front(), "Key") + ": " +
                    describeS3Error(response->status, xmlFirst(failures.front(), "Code"),
                                    xmlFirst(failures.front(), "Message"), bucket);
            return false;
        }
    }
    return true;
}

// The empty string body makes this an upload with an announced length of 0.
bool S3Client::createBucket(const std::string& bucket, std::string& error) const {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.body = std::string();
    return perform(request, error).has_value();
}

// The `policy` subresource replaces the bucket's whole policy with `policyJson`.
bool S3Client::putBucketPolicy(const std::string& bucket, const std::string& policyJson, std::string& error) const {
    Request request;
    request.method = "PUT";
    request.bucket = bucket;
    request.query = {{"policy", ""}};
    request.headers = {{"content-type", "application/json"}};
    request.body = policyJson;
    return perform(request, error).has_value();
}

}  // namespace quenra::cdn::s3
