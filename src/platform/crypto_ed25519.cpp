// Ed25519 through libsodium, the same code on every system.
#include "platform/crypto.h"

#include <sodium.h>

#include <algorithm>
#include <iterator>

namespace quenra::platform {
namespace {

// sodium_init() picks the implementations for this processor and opens the random source; it runs
// once, on first use, whichever thread gets here first.
bool sodiumReady() {
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// The 64-byte secret key libsodium signs with (seed then public key), wiped when it goes.
struct ExpandedSecretKey {
    unsigned char secret[crypto_sign_SECRETKEYBYTES];
    unsigned char publicKey[crypto_sign_PUBLICKEYBYTES];
    ~ExpandedSecretKey() { sodium_memzero(secret, sizeof secret); }
};

bool expand(std::span<const unsigned char> seed, ExpandedSecretKey& key) {
    return seed.size() == crypto_sign_SEEDBYTES && sodiumReady() &&
           crypto_sign_seed_keypair(key.publicKey, key.secret, seed.data()) == 0;
}

static_assert(crypto_sign_BYTES == kEd25519SignatureBytes && crypto_sign_PUBLICKEYBYTES == kEd25519PublicKeyBytes &&
              crypto_sign_SEEDBYTES == kEd25519SeedBytes);

}  // namespace

bool verifyEd25519Signature(std::span<const unsigned char> message, std::span<const unsigned char> signature,
                            std::span<const unsigned char> publicKey) {
    if (signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519PublicKeyBytes) return false;
    return sodiumReady() &&
           crypto_sign_verify_detached(signature.data(), message.data(), message.size(), publicKey.data()) == 0;
}

bool canVerifyEd25519() { return sodiumReady(); }

std::optional<Ed25519Signature> signEd25519(std::span<const unsigned char> message, std::span<const unsigned char> seed) {
    ExpandedSecretKey key;
    Ed25519Signature signature{};
    unsigned long long length = 0;
    if (!expand(seed, key) ||
        crypto_sign_detached(signature.data(), &length, message.data(), message.size(), key.secret) != 0 ||
        length != signature.size()) {
        return std::nullopt;
    }
    return signature;
}

std::optional<Ed25519PublicKeyBytes> ed25519PublicKeyOf(std::span<const unsigned char> seed) {
    ExpandedSecretKey key;
    if (!expand(seed, key)) return std::nullopt;
    Ed25519PublicKeyBytes publicKey{};
    std::copy(std::begin(key.publicKey), std::end(key.publicKey), publicKey.begin());
    return publicKey;
}

std::optional<std::array<unsigned char, kEd25519SeedBytes>> newEd25519Seed() {
    if (!sodiumReady()) return std::nullopt;
    std::array<unsigned char, kEd25519SeedBytes> seed{};
    randombytes_buf(seed.data(), seed.size());
    return seed;
}

}  // namespace quenra::platform
