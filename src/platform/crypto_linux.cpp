// SHA-256 through OpenSSL (Ed25519 is in crypto_ed25519.cpp).
#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace quenra::platform {
namespace {

// Deleter that lets unique_ptr release the digest context through EVP_MD_CTX_free.
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

// Keeps the OpenSSL context behind the header's opaque State, so the header needs no OpenSSL
// types.
struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
    // A failed allocation or init sets failed_, after which update() does nothing and finish()
    // answers nothing.
    failed_ = !state_->context || EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) != 1;
}

Sha256Stream::~Sha256Stream() = default;

void Sha256Stream::update(const void* data, std::size_t size) {
    if (!failed_ && size != 0) failed_ = EVP_DigestUpdate(state_->context.get(), data, size) != 1;
}

std::optional<Sha256Digest> Sha256Stream::finish() {
    Sha256Digest digest{};
    unsigned int length = 0;
    if (failed_ || EVP_DigestFinal_ex(state_->context.get(), digest.data(), &length) != 1 ||
        length != digest.size()) {
        failed_ = true;
        // Empties OpenSSL's per-thread error queue, so this failure leaves no stale entries for
        // later calls on the same thread.
        ERR_clear_error();
        return std::nullopt;
    }
    failed_ = true;  // spent
    return digest;
}

// An empty span still yields the digest of no bytes, since update() skips size zero and finish()
// still runs.
std::optional<Sha256Digest> sha256Of(std::span<const unsigned char> bytes) {
    Sha256Stream stream;
    stream.update(bytes.data(), bytes.size());
    return stream.finish();
}

}  // namespace quenra::platform
