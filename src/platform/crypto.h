#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The cryptographic primitives the patcher checks releases with: SHA-256 (one shot and streaming)
// and Ed25519. SHA-256 comes from the system's crypto library (OpenSSL on Linux, CNG on Windows);
// Ed25519 comes from libsodium on every system (crypto_ed25519.cpp), since Windows' own API lacks it.
// Everything here may be called from any thread.
namespace quenra::platform {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;
inline constexpr std::size_t kEd25519SeedBytes = 32;

using Sha256Digest = std::array<unsigned char, kSha256Bytes>;
using Ed25519PublicKeyBytes = std::array<unsigned char, kEd25519PublicKeyBytes>;
using Ed25519Signature = std::array<unsigned char, kEd25519SignatureBytes>;

// A SHA-256 computed piece by piece, for bytes that pass through once (downloads as they are
// written). Any failure of the library makes finish() answer nothing.
class Sha256Stream {
public:
    Sha256Stream();
    ~Sha256Stream();
    Sha256Stream(const Sha256Stream&) = delete;
    Sha256Stream& operator=(const Sha256Stream&) = delete;

    void update(const void* data, std::size_t size);
    // The digest of everything given; the stream is spent afterwards.
    std::optional<Sha256Digest> finish();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool failed_ = false;
};

std::optional<Sha256Digest> sha256Of(std::span<const unsigned char> bytes);

// Whether `signature` is a valid Ed25519 signature of `message` by the raw public key. Wrong sizes
// verify nothing.
bool verifyEd25519Signature(std::span<const unsigned char> message, std::span<const unsigned char> signature,
                            std::span<const unsigned char> publicKey);

// Whether this build can verify Ed25519 signatures at all (false only when libsodium cannot start).
bool canVerifyEd25519();

// Signing, for the operator's tool and tests. A private key is the 32-byte seed of RFC 8032 (what a
// PKCS#8 key file holds); Ed25519 is deterministic, so one key and message give one signature.
// Empty for a seed of another size or when libsodium cannot start.
std::optional<Ed25519Signature> signEd25519(std::span<const unsigned char> message, std::span<const unsigned char> seed);
std::optional<Ed25519PublicKeyBytes> ed25519PublicKeyOf(std::span<const unsigned char> seed);
// A new seed from the system's random source.
std::optional<std::array<unsigned char, kEd25519SeedBytes>> newEd25519Seed();

}  // namespace quenra::platform
