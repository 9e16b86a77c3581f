/*
 * Makes, stores and reads Ed25519 keys for patcher signatures and signs an executable in place.
 * Keys come from the platform's seed generator, and OpenSSL only encodes the seed as PEM and
 * decodes it back. The seed and PEM text are wiped with OPENSSL_cleanse after use. Reads go
 * through readWholeFile, which caps the size. Writes go through replaceFile, which writes a
 * temporary file with its final mode beside the target and then replaces the target in one step.
 * Signing checks the executable type, drops any earlier trailer, signs, and verifies the result
 * before replacing the file with its mode kept.
 */
#include "signing_keys.h"

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include <fmt/format.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include "patcher_object.h"
#include "platform/crypto.h"
#include "platform/executable_image.h"
#include "platform/files.h"
#include "platform/process_info.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// Upper bound for any key file read, private or public. A PEM Ed25519 key or a 64-digit hex line
// is far smaller, so a larger file is refused before it is read.
constexpr std::uint64_t kMaximumKeyFileBytes = 64 * 1024;

// Deleters that free OpenSSL objects on every return path.
struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct BioFree {
    void operator()(BIO* bio) const { BIO_free(bio); }
};
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using PkeyPointer = std::unique_ptr<EVP_PKEY, PkeyFree>;
using BioPointer = std::unique_ptr<BIO, BioFree>;

// errno can be 0, for example when fread comes up short at end of file, so the message falls back
// to EIO's text.
std::string errnoText() { return std::error_code(errno == 0 ? EIO : errno, std::generic_category()).message(); }

// Reads exactly the size measured before opening. A file that shrinks in between makes fread come
// up short and fails; one that grows is read only up to the measured size.
std::optional<std::string> readWholeFile(const fs::path& file, std::uint64_t maximumBytes, std::string& error) {
    std::error_code code;
    if (!fs::is_regular_file(file, code)) {
        error = fmt::format("'{}' is not a readable file", file.string());
        return std::nullopt;
    }
    // Errors from file_size and files over the limit get different messages.
    const std::uintmax_t size = fs::file_size(file, code);
    if (code || size > maximumBytes) {
        error = code ? fmt::format("cannot read '{}': {}", file.string(), code.message())
                     : fmt::format("'{}' is larger than {} bytes", file.string(), maximumBytes);
        return std::nullopt;
    }
    // Cleared so that errnoText reports what fopen or fread set, not a leftover value.
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(file.c_str(), "rb"));
    if (!stream) {
        error = fmt::format("cannot read '{}': {}", file.string(), errnoText());
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    if (std::fread(bytes.data(), 1, bytes.size(), stream.get()) != bytes.size()) {
        error = fmt::format("cannot read '{}': {}", file.string(), errnoText());
        return std::nullopt;
    }
    return bytes;
}

// Writes `bytes` under a temporary name beside `target` with `permissions`, then moves it over
// `target` in one step; nothing is left behind on failure.
bool replaceFile(const fs::path& target, std::string_view bytes, fs::perms permissions, std::string& error) {
    // The temporary sits in the target's own folder and carries the process id in its name, so two
    // processes never write the same temporary.
    const fs::path temporary =
        target.parent_path() / fmt::format(".{}.quenra-cdn-{}.tmp", target.filename().string(), platform::currentProcessId());
    bool written = false;
    {
        errno = 0;
        std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(temporary.c_str(), "wb"));
        std::error_code code;
        if (stream) {
            // Narrow the mode before the first byte is written: key files must never be readable by others.
            fs::permissions(temporary, permissions, fs::perm_options::replace, code);
            written = !code && std::fwrite(bytes.data(), 1, bytes.size(), stream.get()) == bytes.size() &&
                      std::fflush(stream.get()) == 0;
        }
        if (!written) {
            error = fmt::format("cannot write '{}': {}", temporary.string(), code ? code.message() : errnoText());
        }
    }
    std::string moveError;
    // Only a fully written temporary is moved. On any failure before or during the move it is
    // removed and the target keeps its old content.
    if (written && !platform::atomicReplace(temporary, target, &moveError)) {
        error = fmt::format("cannot replace '{}': {}", target.string(), moveError);
        written = false;
    }
    if (!written) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
    }
    return written;
}

}  // namespace

std::optional<KeyPair> generateKeyPair(std::string& error) {
    // The seed is the private key: keys.privateKey holds its bytes and the public key is derived
    // from it.
    std::optional<std::array<unsigned char, platform::kEd25519SeedBytes>> seed = platform::newEd25519Seed();
    const std::optional<update::Ed25519PublicKey> publicKey =
        seed ? update::publicKeyOf(*seed) : std::optional<update::Ed25519PublicKey>();
    if (!publicKey) {
        if (seed) {
            // The seed is wiped on every path, whether it was rejected or copied.
            OPENSSL_cleanse(seed->data(), seed->size());
        }
        error = "libsodium could not make an Ed25519 key";
        return std::nullopt;
    }
    KeyPair keys;
    keys.privateKey.assign(seed->begin(), seed->end());
    keys.publicKey = *publicKey;
    OPENSSL_cleanse(seed->data(), seed->size());
    return keys;
}

bool writeKeyFiles(const fs::path& privateKeyFile, const KeyPair& keys, std::string& error) {
    // concat rather than replace_extension, so "release.key" pairs with "release.key.pub".
    const fs::path publicKeyFile = fs::path(privateKeyFile).concat(".pub");
    std::error_code code;
    // Both files are checked before either is written. symlink_status makes a symbolic link, even
    // a dangling one, count as existing.
    for (const fs::path& file : {privateKeyFile, publicKeyFile}) {
        if (fs::exists(fs::symlink_status(file, code))) {
            error = fmt::format("'{}' exists already; keygen never replaces a key", file.string());
            return false;
        }
    }
    // The raw seed is wrapped as an OpenSSL key only so that it can be encoded as PEM into a
    // memory BIO.
    PkeyPointer key(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, keys.privateKey.data(),
                                                 keys.privateKey.size()));
    BioPointer memory(BIO_new(BIO_s_mem()));
    if (!key || !memory || PEM_write_bio_PrivateKey(memory.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        // Clears OpenSSL's error queue so this failure does not surface in later OpenSSL calls.
        ERR_clear_error();
        error = "OpenSSL could not encode the private key";
        return false;
    }
    char* pem = nullptr;
    // pem points into the BIO's own buffer, so it is copied into pemText before the BIO is freed.
    const long pemLength = BIO_get_mem_data(memory.get(), &pem);
    std::string pemText(pem, static_cast<std::size_t>(pemLength));
    // The private key is written first with owner-only read and write, then the public key line
    // with a trailing newline and read access for all. The && stops at the first failed write,
    // whose message stays in error.
    const bool written =
        replaceFile(privateKeyFile, pemText, fs::perms::owner_read | fs::perms::owner_write, error) &&
        replaceFile(publicKeyFile, update::publicKeyHex(keys.publicKey) + "\n",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read,
                    error);
    // Wiped on success and on failure alike.
    OPENSSL_cleanse(pemText.data(), pemText.size());
    return written;
}

std::optional<std::vector<unsigned char>> readPrivateKeyFile(const fs::path& file, std::string& error) {
    std::optional<std::string> text = readWholeFile(file, kMaximumKeyFileBytes, error);
    if (!text) {
        return std::nullopt;
    }
    // The BIO reads directly from the string's bytes.
    BioPointer memory(BIO_new_mem_buf(text->data(), static_cast<int>(text->size())));
    PkeyPointer key(memory ? PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr) : nullptr);
    // The PEM text is wiped as soon as it is parsed, whether or not parsing worked.
    OPENSSL_cleanse(text->data(), text->size());
    ERR_clear_error();
    if (!key) {
        error = fmt::format("'{}' is not a PEM private key file (make one with: quenra-cdn keygen)", file.string());
        return std::nullopt;
    }
    // A PEM file holding another key type is refused with its own message.
    if (EVP_PKEY_id(key.get()) != EVP_PKEY_ED25519) {
        error = fmt::format("'{}' holds a private key that is not an Ed25519 key", file.string());
        return std::nullopt;
    }
    std::vector<unsigned char> raw(update::kEd25519KeyBytes);
    std::size_t length = raw.size();
    // The raw key must fill exactly kEd25519KeyBytes; any other length is refused.
    if (EVP_PKEY_get_raw_private_key(key.get(), raw.data(), &length) != 1 || length != raw.size()) {
        ERR_clear_error();
        error = fmt::format("the Ed25519 key in '{}' cannot be read", file.string());
        return std::nullopt;
    }
    return raw;
}

std::optional<update::Ed25519PublicKey> readPublicKey(std::string_view textOrFile, std::string& error) {
    // Text that parses as hex is taken as the key itself and never looked up as a path.
    if (const auto key = update::parsePublicKeyHex(textOrFile)) {
        return key;
    }
    // Otherwise the text is treated as a path. A read error is replaced below by one that covers
    // both readings.
    std::optional<std::string> text = readWholeFile(fs::path(std::string(textOrFile)), kMaximumKeyFileBytes, error);
    if (!text) {
        error = fmt::format("'{}' is neither 64 hexadecimal digits nor a readable public key file", textOrFile);
        return std::nullopt;
    }
    // Trims the newline that writeKeyFiles appends, and any CR or space, so a line ending in
    // "\r\n" parses too.
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) {
        text->pop_back();
    }
    if (const auto key = update::parsePublicKeyHex(*text)) {
        return key;
    }
    error = fmt::format("'{}' does not hold a public key of 64 hexadecimal digits", textOrFile);
    return std::nullopt;
}

bool signExecutableFile(const fs::path& executable, std::span<const unsigned char> privateKey, std::string& error) {
    // The Windows check is kept in a variable because the Authenticode refusal below applies only
    // to PE files.
    const bool windows = isWindowsX64Executable(executable, kMaximumSignedExecutableBytes);
    if (!windows && !platform::isNativeX64Executable(executable, kMaximumSignedExecutableBytes)) {
        error = fmt::format("'{}' is neither a 64-bit Windows nor an x86-64 Linux executable of at least {} bytes",
                            executable.string(), platform::kMinimumExecutableBytes);
        return false;
    }
    // A trailer appended after an Authenticode signature would break it, so such a file is refused
    // rather than signed.
    if (windows && carriesAuthenticodeSignature(executable)) {
        error = fmt::format(
            "'{}' carries an Authenticode signature, which the patcher checks instead, and which bytes appended "
            "after it would break; sign with the trailer before Authenticode signing, or ship it as it is",
            executable.string());
        return false;
    }
    // The public key is derived only to verify the new signature before anything is written.
    const std::optional<update::Ed25519PublicKey> publicKey = update::publicKeyOf(privateKey);
    if (!publicKey) {
        error = "the private key is not a usable Ed25519 key";
        return false;
    }
    // The whole image is read into memory, up to kMaximumSignedExecutableBytes (1 GiB), and the
    // signed image is built there.
    const std::optional<std::string> image = readWholeFile(executable, kMaximumSignedExecutableBytes, error);
    if (!image) {
        return false;
    }
    std::span<const unsigned char> content(reinterpret_cast<const unsigned char*>(image->data()), image->size());
    // When a trailer is already present, only the bytes before it are signed, so signing twice
    // leaves one trailer.
    if (const auto earlier = update::splitSignatureTrailer(content)) {
        content = earlier->content;  // replace the earlier signature instead of signing it too
    }
    std::string signError;
    const auto signedImage = update::signImage(content, privateKey, &signError);
    if (!signedImage) {
        error = signError;
        return false;
    }
    // The new image must check as Signed under the derived public key. Otherwise the file on disk
    // is not touched.
    if (update::signatureStateOf(*signedImage, update::publicKeyHex(*publicKey)) != update::SignatureState::Signed) {
        error = "the new signature does not verify; the file was left as it was";
        return false;
    }
    std::error_code code;
    // The executable's current mode is passed to replaceFile so the replacement keeps it.
    const fs::perms permissions = fs::status(executable, code).permissions();
    if (code) {
        error = fmt::format("cannot read the mode of '{}': {}", executable.string(), code.message());
        return false;
    }
    // replaceFile writes the signed image beside the file and replaces it in one step; on failure
    // the original stays in place.
    return replaceFile(executable,
                       std::string_view(reinterpret_cast<const char*>(signedImage->data()), signedImage->size()),
                       permissions, error);
}

}  // namespace quenra::cdn
