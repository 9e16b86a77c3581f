#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Detached release signatures in OpenBSD signify's format, so any signify-compatible tool can read
// them:
//
//   untrusted comment: <free text>\n
//   <Base64 of "Ed" | key number (8 bytes) | Ed25519 signature (64 bytes)>\n
//
// The signature covers the signed object's exact bytes. signify's embedded form (the same two lines
// followed directly by the message) holds the cached configuration. Release keys are bare Ed25519
// public keys (64 hexadecimal digits); their key number is the first 8 bytes of the key's SHA-256.
namespace quenra::remote {

inline constexpr std::size_t kReleaseKeyBytes = 32;
inline constexpr std::size_t kKeyNumberBytes = 8;
inline constexpr std::size_t kReleaseSignatureBytes = 64;
// Two lines of at most a 1 KiB comment and the 100 Base64 characters; anything larger is refused
// unread.
inline constexpr std::size_t kMaxSignatureTextBytes = 1200;
inline constexpr std::size_t kMaxCommentBytes = 1024;

using ReleaseKey = std::array<unsigned char, kReleaseKeyBytes>;
using KeyNumber = std::array<unsigned char, kKeyNumberBytes>;

struct DetachedSignature {
    KeyNumber keyNumber{};
    std::array<unsigned char, kReleaseSignatureBytes> signature{};
};

// A detached signature text, strictly: nothing before the comment line, nothing after the
// signature line. Nothing with the reason in `error` otherwise.
std::optional<DetachedSignature> parseDetachedSignature(std::string_view text, std::string& error);

// The two lines of `signature` with `comment` (line breaks in it become spaces).
std::string formatDetachedSignature(const DetachedSignature& signature, std::string_view comment);

// The embedded form split into its signature lines and the message after them.
struct EmbeddedSignature {
    std::string_view signatureText;
    std::string_view message;
};
std::optional<EmbeddedSignature> splitEmbeddedSignature(std::string_view text, std::string& error);

KeyNumber keyNumberOf(const ReleaseKey& key);

// 64 hexadecimal digits (either case) -> key.
std::optional<ReleaseKey> parseReleaseKeyHex(std::string_view text);
std::string hexText(const unsigned char* bytes, std::size_t size);

}  // namespace quenra::remote
