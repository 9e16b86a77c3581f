#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// The signature that release builds of the patcher carry, appended to the executable:
//
//   [executable bytes][64-byte Ed25519 signature over the executable bytes]["QUENRA-SIG-V1\0\0\0"]
//
// The 16-byte marker ends the file, so a file that does not end in it is unsigned. Both loaders
// ignore it (Linux maps only the program's segments, Windows only the PE image's sections), so a
// signed executable still runs. On Windows it stands in for Authenticode: a file that Authenticode
// calls unsigned is judged by its trailer. The operator tool signs with signImage; the patcher
// checks with signatureStateOf / signatureStateOfFile.
// Keys are raw 32-byte Ed25519 keys; the public key travels as 64 hexadecimal digits.
namespace quenra::update {

// Same numbering as the patcher's log and callers rely on.
enum class SignatureState { Signed = 0, Unsigned = 1, Invalid = 2 };

inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::array<unsigned char, 16> kTrailerMarker = {'Q', 'U', 'E', 'N', 'R', 'A', '-', 'S',
                                                                 'I', 'G', '-', 'V', '1', 0,   0,   0};
inline constexpr std::size_t kTrailerBytes = kSignatureBytes + kTrailerMarker.size();
inline constexpr std::size_t kEd25519KeyBytes = 32;

using Ed25519PublicKey = std::array<unsigned char, kEd25519KeyBytes>;

struct SignedImage {
    std::span<const unsigned char> content;    // the bytes the signature covers
    std::span<const unsigned char> signature;  // kSignatureBytes
};

// Splits a signed image into content and signature; empty when `image` carries no trailer.
std::optional<SignedImage> splitSignatureTrailer(std::span<const unsigned char> image);

// 64 hexadecimal digits (either case) -> key; empty for anything else.
std::optional<Ed25519PublicKey> parsePublicKeyHex(std::string_view text);

// Whether `signature` is a valid Ed25519 signature of `content` by `key`.
bool verifyEd25519(std::span<const unsigned char> content, std::span<const unsigned char> signature,
                   const Ed25519PublicKey& key);

// Unsigned without a trailer; otherwise Signed when the signature verifies against the key given
// as hexadecimal text, Invalid when it does not. A key text that is empty or malformed can verify
// nothing, so every trailer is then Invalid.
SignatureState signatureStateOf(std::span<const unsigned char> image, std::string_view publicKeyHex);

// The same for a file of at most `maximumBytes` bytes. A file that cannot be read, or is larger,
// is Invalid: it cannot be shown to be anything else.
SignatureState signatureStateOfFile(const std::filesystem::path& path, std::string_view publicKeyHex,
                                    std::uint64_t maximumBytes);

// An Ed25519 signature of `message` made with the raw 32-byte private key; empty with `error`
// filled for a key of another size or when libsodium cannot start.
std::optional<std::array<unsigned char, kSignatureBytes>> signEd25519(std::span<const unsigned char> message,
                                                                      std::span<const unsigned char> privateKey,
                                                                      std::string* error = nullptr);

// The signed form of `image`: the image followed by its signature and the marker, made with the
// raw 32-byte private key. Empty with `error` filled when signing fails (as signEd25519).
std::optional<std::vector<unsigned char>> signImage(std::span<const unsigned char> image,
                                                    std::span<const unsigned char> privateKey,
                                                    std::string* error = nullptr);

// Lower-case hexadecimal text of a key (what QUENRA_UPDATE_PUBLIC_KEY holds).
std::string publicKeyHex(const Ed25519PublicKey& key);

// The public key that belongs to a raw private key; empty for a key of another size.
std::optional<Ed25519PublicKey> publicKeyOf(std::span<const unsigned char> privateKey);

}  // namespace quenra::update
