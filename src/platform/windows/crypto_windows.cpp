/*
 * Computes SHA-256 digests through the Windows CNG provider, either bit by bit through
 * Sha256Stream or in one call through sha256Of. The stream's constructor opens the algorithm, asks
 * how large a hash object it needs, allocates that and creates the hash. update feeds bytes and
 * finish writes the digest. Any failed step sets failed_; after that update does nothing and
 * finish returns empty, so a caller sees one failure at the end.
 */
#include "platform/crypto.h"

#include <windows.h>
#include <bcrypt.h>

#include <vector>

// SHA-256 through CNG. CNG has no Ed25519 before recent Windows 11 releases, so Ed25519 comes from
// libsodium, as on Linux (crypto_ed25519.cpp).
namespace quenra::platform {

// Owns the CNG handles and the memory that CNG keeps its running hash state in. The destructor
// releases the hash before the provider it was created from.
struct Sha256Stream::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::vector<UCHAR> hashObject;
    ~State() {
        if (hash) BCryptDestroyHash(hash);
        if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    DWORD objectLength = 0;
    ULONG written = 0;
    failed_ = !BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
              !BCRYPT_SUCCESS(BCryptGetProperty(state_->algorithm, BCRYPT_OBJECT_LENGTH,
                                                reinterpret_cast<PUCHAR>(&objectLength), sizeof objectLength, &written,
                                                0));
    if (!failed_) {
        state_->hashObject.resize(objectLength);
        failed_ = !BCRYPT_SUCCESS(BCryptCreateHash(state_->algorithm, &state_->hash, state_->hashObject.data(),
                                                   objectLength, nullptr, 0, 0));
    }
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
    while (!failed_ && size != 0) {
        // BCryptHashData takes a ULONG length, so input over 1 GiB (0x40000000 bytes) goes in
        // pieces; for example, 2.5 GiB is fed as 1, 1 and 0.5 GiB.
        const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
        failed_ = !BCRYPT_SUCCESS(BCryptHashData(state_->hash, bytes, piece, 0));
        bytes += piece;
        size -= piece;
    }
}

std::optional<Sha256Digest> Sha256Stream::finish() {
    Sha256Digest digest{};
    const bool finished = !failed_ && BCRYPT_SUCCESS(BCryptFinishHash(state_->hash, digest.data(), digest.size(), 0));
    failed_ = true;  // spent
    if (!finished) return std::nullopt;
    return digest;
}

std::optional<Sha256Digest> sha256Of(std::span<const unsigned char> bytes) {
    Sha256Stream stream;
    stream.update(bytes.data(), bytes.size());
    return stream.finish();
}

}  // namespace quenra::platform
