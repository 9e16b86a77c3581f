#include "platform/crypto.h"

#include <openssl/err.h>
#include <openssl/evp.h>

namespace quenra::platform {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdContextFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

struct Sha256Stream::State {
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context{EVP_MD_CTX_new()};
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {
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
        ERR_clear_error();
        return std::nullopt;
    }
    failed_ = true;  // spent
    return digest;
}

std::optional<Sha256Digest> sha256Of(std::span<const unsigned char> bytes) {
    Sha256Stream stream;
    stream.update(bytes.data(), bytes.size());
    return stream.finish();
}

bool verifyEd25519Signature(std::span<const unsigned char> message, std::span<const unsigned char> signature,
                            std::span<const unsigned char> publicKey) {
    if (signature.size() != kEd25519SignatureBytes || publicKey.size() != kEd25519PublicKeyBytes) return false;
    std::unique_ptr<EVP_PKEY, PkeyFree> key(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, publicKey.data(), publicKey.size()));
    std::unique_ptr<EVP_MD_CTX, MdContextFree> context(EVP_MD_CTX_new());
    const bool valid = key && context &&
                       EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key.get()) == 1 &&
                       EVP_DigestVerify(context.get(), signature.data(), signature.size(), message.data(),
                                        message.size()) == 1;
    ERR_clear_error();
    return valid;
}

bool canVerifyEd25519() { return true; }

}  // namespace quenra::platform
