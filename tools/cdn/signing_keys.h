#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "update/signature_trailer.h"

// The operator's side of patcher signatures: Ed25519 key files and signing an executable with
// the trailer that the patcher's verification reads (update/signature_trailer.h).
//
// Key files: the private key is PEM (PKCS#8, as `openssl genpkey -algorithm ed25519` writes it),
// readable by its owner only; the public key file beside it ("<private key file>.pub") holds the
// 64 hexadecimal digits that the patcher is built with (QUENRA_UPDATE_PUBLIC_KEY). OpenSSL only
// reads and writes the PEM encoding; keys are made and used with libsodium, as the patcher does.
namespace quenra::cdn {

struct KeyPair {
    std::vector<unsigned char> privateKey;  // raw 32 bytes
    update::Ed25519PublicKey publicKey{};
};

std::optional<KeyPair> generateKeyPair(std::string& error);

// Writes the private key file and "<file>.pub"; refuses to replace either when it exists.
bool writeKeyFiles(const std::filesystem::path& privateKeyFile, const KeyPair& keys, std::string& error);

// The raw Ed25519 private key of a PEM key file; empty with a clear error for anything else.
std::optional<std::vector<unsigned char>> readPrivateKeyFile(const std::filesystem::path& file, std::string& error);

// A public key given as 64 hexadecimal digits, or as a file holding them.
std::optional<update::Ed25519PublicKey> readPublicKey(std::string_view textOrFile, std::string& error);

// Signs a 64-bit x86-64 executable (Linux ELF or Windows PE) in place: any earlier trailer is
// dropped and the new one appended, so signing twice replaces the signature. A Windows executable
// that already carries an Authenticode signature is refused. The result is verified before it
// replaces the file; on any failure the file is left as it was.
bool signExecutableFile(const std::filesystem::path& executable, std::span<const unsigned char> privateKey,
                        std::string& error);

// Largest executable the tool signs; the patcher's own limit for a downloaded patcher is smaller.
inline constexpr std::uint64_t kMaximumSignedExecutableBytes = 1024ull * 1024 * 1024;

}  // namespace quenra::cdn
