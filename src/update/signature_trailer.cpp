/*
 * Produces and checks the appended Ed25519 trailer. Checking runs signatureStateOfFile, which
 * reads the whole file into memory under a size cap. It then calls signatureStateOf, which finds
 * the trailer with splitSignatureTrailer, parses the key and verifies through the platform's
 * Ed25519 code. Signing runs signImage through signEd25519 and appends the signature and then the
 * marker, the layout that splitSignatureTrailer takes apart. publicKeyHex writes the key text that
 * parsePublicKeyHex reads.
 */
#include "update/signature_trailer.h"

#include "platform/crypto.h"
#include "platform/file_calls.h"

#include <algorithm>
#include <fstream>
#include <system_error>

namespace quenra::update {
namespace {

// Answers -1 for any character that is not a hexadecimal digit, which parsePublicKeyHex rejects.
int hexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    if (digit >= 'A' && digit <= 'F') {
        return digit - 'A' + 10;
    }
    return -1;
}

}  // namespace

std::optional<SignedImage> splitSignatureTrailer(std::span<const unsigned char> image) {
    // The size test comes first so that the marker comparison never starts before the image.
    if (image.size() < kTrailerBytes ||
        !std::equal(kTrailerMarker.begin(), kTrailerMarker.end(), image.end() - kTrailerMarker.size())) {
        return std::nullopt;
    }
    // A 1000-byte image gives content bytes 0 to 919, the signature at 920 to 983 and the marker
    // at 984 to 999; an image of exactly 80 bytes has empty content.
    const std::size_t contentBytes = image.size() - kTrailerBytes;
    return SignedImage{image.first(contentBytes), image.subspan(contentBytes, kSignatureBytes)};
}

std::optional<Ed25519PublicKey> parsePublicKeyHex(std::string_view text) {
    // Exactly 64 characters: surrounding spaces, a prefix or a line end make the text fail.
    if (text.size() != kEd25519KeyBytes * 2) {
        return std::nullopt;
    }
    Ed25519PublicKey key{};
    for (std::size_t index = 0; index < key.size(); ++index) {
        const int high = hexDigitValue(text[index * 2]);
        const int low = hexDigitValue(text[index * 2 + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // The first digit of each pair is the high half: "a5" gives 10 * 16 + 5 = 165.
        key[index] = static_cast<unsigned char>(high * 16 + low);
    }
    return key;
}

bool verifyEd25519(std::span<const unsigned char> content, std::span<const unsigned char> signature,
                   const Ed25519PublicKey& key) {
    return platform::verifyEd25519Signature(content, signature, key);
}

SignatureState signatureStateOf(std::span<const unsigned char> image, std::string_view publicKeyHexText) {
    const std::optional<SignedImage> parts = splitSignatureTrailer(image);
    if (!parts) {
        return SignatureState::Unsigned;
    }
    // The key is parsed only once a trailer is found, so an unsigned image stays Unsigned even
    // with a malformed key.
    const std::optional<Ed25519PublicKey> key = parsePublicKeyHex(publicKeyHexText);
    if (!key || !verifyEd25519(parts->content, parts->signature, *key)) {
        return SignatureState::Invalid;
    }
    return SignatureState::Signed;
}

SignatureState signatureStateOfFile(const std::filesystem::path& path, std::string_view publicKeyHexText,
                                    std::uint64_t maximumBytes) {
    std::error_code error;
    if (!platform::fsx::is_regular_file(path, error)) {
        return SignatureState::Invalid;
    }
    const std::uintmax_t size = platform::fsx::file_size(path, error);
    // The size cap is checked before the buffer is allocated, so an oversized file is never read.
    if (error || size > maximumBytes) {
        return SignatureState::Invalid;
    }
    std::ifstream stream(platform::fsx::streamPath(path), std::ios::binary);
    std::vector<unsigned char> image(static_cast<std::size_t>(size));
    // An empty file reads nothing and reaches signatureStateOf, which calls it Unsigned; a stream
    // that failed to open fails the read and the check below.
    stream.read(reinterpret_cast<char*>(image.data()), static_cast<std::streamsize>(image.size()));
    // One more read must hit the end: a file that grew meanwhile is not what was measured.
    if (!stream || stream.gcount() != static_cast<std::streamsize>(image.size()) ||
        stream.peek() != std::ifstream::traits_type::eof()) {
        // A file that shrank after measuring reads short and fails the count test.
        return SignatureState::Invalid;
    }
    return signatureStateOf(image, publicKeyHexText);
}

std::optional<std::array<unsigned char, kSignatureBytes>> signEd25519(std::span<const unsigned char> message,
                                                                      std::span<const unsigned char> privateKey,
                                                                      std::string* error) {
    // The key size is checked here, so the platform signer is handed only 32-byte keys.
    if (privateKey.size() != kEd25519KeyBytes) {
        if (error) {
            *error = "an Ed25519 private key has 32 bytes";
        }
        return std::nullopt;
    }
    std::optional<platform::Ed25519Signature> signature = platform::signEd25519(message, privateKey);
    if (!signature && error) {
        *error = "Ed25519 signing failed: libsodium could not start";
    }
    return signature;
}

std::optional<std::vector<unsigned char>> signImage(std::span<const unsigned char> image,
                                                    std::span<const unsigned char> privateKey, std::string* error) {
    const auto signature = signEd25519(image, privateKey, error);
    if (!signature) {
        return std::nullopt;
    }
    // The result is image.size() + 80 bytes long.
    std::vector<unsigned char> signedImage(image.begin(), image.end());
    signedImage.insert(signedImage.end(), signature->begin(), signature->end());
    signedImage.insert(signedImage.end(), kTrailerMarker.begin(), kTrailerMarker.end());
    return signedImage;
}

std::string publicKeyHex(const Ed25519PublicKey& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(key.size() * 2);
    for (const unsigned char byte : key) {
        // Byte 165 gives digits 10 and 5, written "a5"; the output is lower case whatever case the
        // parsed text had.
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0x0F]);
    }
    return text;
}

std::optional<Ed25519PublicKey> publicKeyOf(std::span<const unsigned char> privateKey) {
    return platform::ed25519PublicKeyOf(privateKey);
}

}  // namespace quenra::update
