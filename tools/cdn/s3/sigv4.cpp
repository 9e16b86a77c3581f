/*
 * Implements SigV4 header signing. canonicalRequestOf turns a SigningRequest into the canonical
 * text: the method, the path, the canonicalQueryString, the lower-cased and sorted headers, the
 * signed-header list and the payload hash. authorizationHeader hashes that text into the string to
 * sign, derives the signing key from the secret through a chain of HMAC-SHA256 steps, and formats
 * the header. uriEncode, sha256Hex, hexOf and amzDateOf are shared encoders the caller also needs
 * to build the matching URL, payload hash and x-amz-date value, and no state is kept between
 * calls.
 */
#include "s3/sigv4.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <ctime>
#include <map>

#include "util/text.h"

namespace quenra::cdn::s3 {
namespace {

using Digest = std::array<unsigned char, 32>;

// Returns the raw 32-byte digest, not hex, because each step of the key derivation uses the
// previous digest directly as its key.
Digest hmacSha256(std::string_view key, std::string_view data) {
    Digest out{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), out.data(), &length);
    return out;
}

// Views the digest's bytes as a string without copying, so one HMAC's output can key the next; the
// view is valid only while the Digest lives.
std::string_view asText(const Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

// Header values are signed trimmed, with runs of spaces inside collapsed to one.
std::string canonicalHeaderValue(std::string_view value) {
    std::string out;
    // "  a \t b  " becomes "a b". Leading blanks are dropped while out is empty, an inner run
    // becomes one space only when a non-blank follows it, and a trailing run never emits anything.
    bool inSpace = false;
    for (char c : value) {
        const bool space = c == ' ' || c == '\t';
        if (space) {
            inSpace = !out.empty();
            continue;
        }
        if (inSpace) out.push_back(' ');
        inSpace = false;
        out.push_back(c);
    }
    return out;
}

}  // namespace

std::string hexOf(const unsigned char* bytes, std::size_t size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(size * 2);
    for (std::size_t i = 0; i < size; ++i) {
        // Writes the high nibble first, so byte 0xAB becomes "ab".
        out.push_back(kDigits[bytes[i] >> 4]);
        out.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return out;
}

std::string sha256Hex(std::string_view bytes) {
    Digest digest{};
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hexOf(digest.data(), digest.size());
}

std::string uriEncode(std::string_view text, bool keepSlash) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    // Iterating as unsigned char keeps bytes of 0x80 and above non-negative for the shifts. The
    // UTF-8 bytes C3 A9 become "%C3%A9", and a space becomes "%20".
    for (unsigned char c : text) {
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '_' || c == '.' || c == '~';
        if (unreserved || (keepSlash && c == '/')) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kDigits[c >> 4]);
            out.push_back(kDigits[c & 0x0f]);
        }
    }
    return out;
}

std::string canonicalQueryString(const NameValueList& query) {
    std::vector<std::pair<std::string, std::string>> encoded;
    encoded.reserve(query.size());
    for (const auto& [name, value] : query) encoded.emplace_back(uriEncode(name, false), uriEncode(value, false));
    // Pairs sort by encoded name, then by encoded value, so repeated names get a fixed order.
    // Encoding before sorting orders by the exact bytes that appear in the URL.
    std::sort(encoded.begin(), encoded.end());
    std::string out;
    for (const auto& [name, value] : encoded) {
        if (!out.empty()) out.push_back('&');
        out += name;
        out.push_back('=');
        out += value;
    }
    return out;
}

CanonicalRequest canonicalRequestOf(const SigningRequest& request) {
    // Sorted by lower-case name; a name given twice is signed once with its values comma-joined.
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : request.headers) {
        // operator[] creates the entry on first sight of a name, so a later duplicate is appended
        // after a comma.
        std::string& joined = headers[util::asciiLower(name)];
        if (!joined.empty()) joined.push_back(',');
        joined += canonicalHeaderValue(value);
    }
    CanonicalRequest out;
    std::string headerBlock;
    for (const auto& [name, value] : headers) {
        headerBlock += name + ":" + value + "\n";
        if (!out.signedHeaders.empty()) out.signedHeaders.push_back(';');
        out.signedHeaders += name;
    }
    // An empty path is signed as "/".
    out.text = request.method + "\n" + (request.canonicalUri.empty() ? "/" : request.canonicalUri) + "\n" +
               canonicalQueryString(request.query) + "\n" + headerBlock + "\n" + out.signedHeaders + "\n" +
               request.payloadSha256Hex;
    return out;
}

std::string authorizationHeader(const SigningRequest& request, const Credentials& credentials,
                                std::string_view region, std::string_view amzDate, std::string_view service) {
    const CanonicalRequest canonical = canonicalRequestOf(request);
    // The first eight characters of amzDate are YYYYMMDD. For "20130524T000000Z" in us-east-1 the
    // scope is "20130524/us-east-1/s3/aws4_request".
    const std::string day(amzDate.substr(0, 8));
    const std::string scope = day + "/" + std::string(region) + "/" + std::string(service) + "/aws4_request";
    const std::string stringToSign =
        "AWS4-HMAC-SHA256\n" + std::string(amzDate) + "\n" + scope + "\n" + sha256Hex(canonical.text);
    // The secret prefixed with "AWS4" keys the day, and each later step keys with the previous
    // digest. The signing key therefore depends on day, region and service, but not on the
    // request.
    const Digest dateKey = hmacSha256("AWS4" + credentials.secretAccessKey, day);
    const Digest regionKey = hmacSha256(asText(dateKey), region);
    const Digest serviceKey = hmacSha256(asText(regionKey), service);
    const Digest signingKey = hmacSha256(asText(serviceKey), "aws4_request");
    const Digest signature = hmacSha256(asText(signingKey), stringToSign);
    return "AWS4-HMAC-SHA256 Credential=" + credentials.accessKeyId + "/" + scope +
           ",SignedHeaders=" + canonical.signedHeaders + ",Signature=" + hexOf(signature.data(), signature.size());
}

std::string amzDateOf(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // The formatted value is 16 characters plus the terminating NUL, which fits in 20.
    char text[20];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
    return text;
}

}  // namespace quenra::cdn::s3
