#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// AWS Signature Version 4 for S3 requests (header form). The caller builds the request; this
// file only turns it into the canonical request and the Authorization header. Pure functions,
// callable from any thread.
namespace quenra::cdn::s3 {

struct Credentials {
    std::string accessKeyId;
    std::string secretAccessKey;
    std::string sessionToken;  // empty without a temporary session
};

using NameValueList = std::vector<std::pair<std::string, std::string>>;

struct SigningRequest {
    std::string method;
    // The path exactly as sent: already percent-encoded (uriEncode(..., keepSlash=true) of each
    // key). S3 signs it as it is, without normalising or encoding it twice.
    std::string canonicalUri;
    NameValueList query;    // raw (un-encoded) names and values; a subresource has an empty value
    NameValueList headers;  // every header to sign, "host" and "x-amz-date" among them
    std::string payloadSha256Hex;  // or "UNSIGNED-PAYLOAD"
};

// RFC 3986 percent-encoding as SigV4 wants it: unreserved characters stay, the rest become %XX
// (upper case); '/' stays when `keepSlash`.
std::string uriEncode(std::string_view text, bool keepSlash);

// Names and values encoded, sorted by name then value, joined with '&'; "a=&b=1" for a valueless
// a. The same string must be the query of the URL sent.
std::string canonicalQueryString(const NameValueList& query);

// The canonical request and the semicolon-joined list of signed header names.
struct CanonicalRequest {
    std::string text;
    std::string signedHeaders;
};
CanonicalRequest canonicalRequestOf(const SigningRequest& request);

// "AWS4-HMAC-SHA256 Credential=.../SignedHeaders=.../Signature=..." for `amzDate`
// ("20130524T000000Z", the x-amz-date header's value).
std::string authorizationHeader(const SigningRequest& request, const Credentials& credentials,
                                std::string_view region, std::string_view amzDate, std::string_view service = "s3");

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);
std::string hexOf(const unsigned char* bytes, std::size_t size);

// "YYYYMMDDTHHMMSSZ" in UTC.
std::string amzDateOf(std::chrono::system_clock::time_point when);

}  // namespace quenra::cdn::s3
