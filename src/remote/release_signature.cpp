/*
 * Reads and writes signify-style detached signatures. Each has a comment line and a Base64 line
 * that carries "Ed", an 8-byte key number and a 64-byte Ed25519 signature. signatureLinesLength
 * checks the shape of the two lines and serves two callers. The strict detached parser also
 * demands that nothing follows the lines. The embedded splitter hands back whatever follows them
 * as the message. formatDetachedSignature builds the same layout the parser accepts, and the hex
 * helpers convert release keys from 64 digits to bytes and turn bytes back into lower-case digits.
 */
#include "remote/release_signature.h"

#include <algorithm>
#include <fmt/format.h>

#include "platform/crypto.h"
#include "util/base64.h"

namespace quenra::remote {
namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment: ";
constexpr std::string_view kAlgorithm = "Ed";
// 2 + 8 + 64 = 74 bytes, which Base64 writes as exactly 100 characters (25 groups of 4).
constexpr std::size_t kPayloadBytes = kAlgorithm.size() + kKeyNumberBytes + kReleaseSignatureBytes;

// The value of one hexadecimal digit in either case, or -1 for any other character, so callers
// test for a negative result.
int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// The two lines at the start of `text`: their length including both line breaks.
std::optional<std::size_t> signatureLinesLength(std::string_view text, std::string& error) {
    if (!text.starts_with(kCommentPrefix)) {
        error = "it does not start with an \"untrusted comment:\" line";
        return std::nullopt;
    }
    const std::size_t commentEnd = text.find('\n');
    // commentEnd is the index of the first newline; with the 19-byte prefix, a comment of up to
    // 1024 bytes puts it at index 1043 at most.
    if (commentEnd == std::string_view::npos || commentEnd > kCommentPrefix.size() + kMaxCommentBytes) {
        error = "its comment line is missing its end or longer than 1024 bytes";
        return std::nullopt;
    }
    const std::size_t signatureEnd = text.find('\n', commentEnd + 1);
    // The line between the two breaks may hold at most 148 characters, twice the payload size; the
    // exact size is checked only after decoding.
    if (signatureEnd == std::string_view::npos || signatureEnd - commentEnd - 1 > 2 * kPayloadBytes) {
        error = "its signature line is missing its end or too long";
        return std::nullopt;
    }
    // Example: a comment line ending at index 20 and a 100-character signature line put the second
    // break at 121, so the answer is 122.
    return signatureEnd + 1;
}

}  // namespace

std::optional<DetachedSignature> parseDetachedSignature(std::string_view text, std::string& error) {
    if (text.size() > kMaxSignatureTextBytes) {
        error = fmt::format("it is {} bytes long, more than a signature can be", text.size());
        return std::nullopt;
    }
    const std::optional<std::size_t> length = signatureLinesLength(text, error);
    if (!length) return std::nullopt;
    if (*length != text.size()) {
        error = "it holds more than the two signature lines";
        return std::nullopt;
    }
    const std::size_t commentEnd = text.find('\n');
    // Cuts off the comment line and the final newline: with commentEnd 20 and length 122, this
    // takes the 100 characters from index 21.
    const std::string_view line = text.substr(commentEnd + 1, *length - commentEnd - 2);
    const std::optional<std::vector<unsigned char>> payload = util::decodeBase64(line);
    if (!payload) {
        error = "its signature line is not Base64";
        return std::nullopt;
    }
    if (payload->size() != kPayloadBytes) {
        error = fmt::format("it carries {} bytes instead of {}", payload->size(), kPayloadBytes);
        return std::nullopt;
    }
    // The payload has exactly 74 bytes here, so comparing its first two bytes with "Ed" stays in
    // range.
    if (!std::equal(kAlgorithm.begin(), kAlgorithm.end(), payload->begin())) {
        error = "it names an unknown signature algorithm";
        return std::nullopt;
    }
    DetachedSignature signature;
    // The key number follows the two algorithm bytes and the signature follows the key number, the
    // same order formatDetachedSignature writes.
    auto cursor = payload->begin() + static_cast<std::ptrdiff_t>(kAlgorithm.size());
    std::copy_n(cursor, kKeyNumberBytes, signature.keyNumber.begin());
    std::copy_n(cursor + kKeyNumberBytes, kReleaseSignatureBytes, signature.signature.begin());
    return signature;
}

std::string formatDetachedSignature(const DetachedSignature& signature, std::string_view comment) {
    // Longer comments are cut to 1024 bytes and line breaks become spaces, so the comment stays on
    // one line within the length the parser accepts.
    std::string flat(comment.substr(0, kMaxCommentBytes));
    std::replace_if(flat.begin(), flat.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    std::vector<unsigned char> payload(kAlgorithm.begin(), kAlgorithm.end());
    payload.insert(payload.end(), signature.keyNumber.begin(), signature.keyNumber.end());
    payload.insert(payload.end(), signature.signature.begin(), signature.signature.end());
    return fmt::format("{}{}\n{}\n", kCommentPrefix, flat, util::encodeBase64(payload));
}

std::optional<EmbeddedSignature> splitEmbeddedSignature(std::string_view text, std::string& error) {
    const std::optional<std::size_t> length = signatureLinesLength(text, error);
    if (!length) return std::nullopt;
    // Both views point into `text`, so they stay valid only while the caller's buffer does; the
    // message starts right after the second line break.
    return EmbeddedSignature{text.substr(0, *length), text.substr(*length)};
}

KeyNumber keyNumberOf(const ReleaseKey& key) {
    KeyNumber number{};
    // The key number is the first 8 bytes of the key's SHA-256 digest; when no digest comes back
    // the number is left value-initialised.
    if (const auto digest = platform::sha256Of(key)) std::copy_n(digest->begin(), number.size(), number.begin());
    return number;
}

std::optional<ReleaseKey> parseReleaseKeyHex(std::string_view text) {
    // Exactly two digits per byte, 64 in all; no prefix, separators or blanks are allowed.
    if (text.size() != kReleaseKeyBytes * 2) return std::nullopt;
    ReleaseKey key{};
    for (std::size_t index = 0; index < key.size(); ++index) {
        const int high = hexValue(text[index * 2]);
        const int low = hexValue(text[index * 2 + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // High digit first: "a3" gives 10 * 16 + 3 = 163.
        key[index] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

std::string hexText(const unsigned char* bytes, std::size_t size) {
    std::string text;
    text.reserve(size * 2);
    // Two lower-case digits per byte, zero-padded, so 5 becomes "05".
    for (std::size_t index = 0; index < size; ++index) text += fmt::format("{:02x}", bytes[index]);
    return text;
}

}  // namespace quenra::remote
