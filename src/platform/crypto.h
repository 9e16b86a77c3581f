#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The cryptographic primitives the patcher checks releases with: SHA-256 (one shot and streaming)
// and Ed25519 signature verification. Implemented with the system's crypto library.
namespace quenra::platform {

inline constexpr std::size_t kSha256Bytes = 32;
inline constexpr std::size_t kEd25519PublicKeyBytes = 32;
inline constexpr std::size_t kEd25519SignatureBytes = 64;

using Sha256Digest = std::array<unsigned char, kSha256Bytes>;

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

// Whether this build can verify Ed25519 signatures at all.
bool canVerifyEd25519();

}  // namespace quenra::platform
