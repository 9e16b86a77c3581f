// keygen, sign and check-signature, run as the real quenra-cdn binary; signatures are checked with
// the patcher's own verification.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <string>

#include "cdn_fixture.h"
#include "support/test_ca.h"
#include "update/signature_trailer.h"

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;
using ::testing::HasSubstr;
using update::SignatureState;

constexpr std::uint64_t kLimit = 1ull << 30;

class SignTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("sign");
        key_ = folder_ / "release.key";
        const auto made = runCdn({"keygen", key_.string()});
        ASSERT_EQ(made.exitCode, 0) << made.output;
        publicKey_ = readFile(fs::path(key_).concat(".pub"));
        while (!publicKey_.empty() && publicKey_.back() == '\n') publicKey_.pop_back();
        // A real 64-bit program, large enough for the patcher's executable check.
        executable_ = folder_ / "QuenraPatcher";
        fs::copy_file(sampleGameExecutable(), executable_);
    }

    SignatureState stateOf(const fs::path& file) const {
        return update::signatureStateOfFile(file, publicKey_, kLimit);
    }

    fs::path folder_;
    fs::path key_;
    std::string publicKey_;
    fs::path executable_;
};

TEST_F(SignTest, KeygenWritesAPrivateKeyOnlyItsOwnerCanReadAndAHexPublicKey) {
    EXPECT_EQ(publicKey_.size(), 64u);
    EXPECT_TRUE(update::parsePublicKeyHex(publicKey_).has_value());
    EXPECT_EQ(fs::status(key_).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_THAT(readFile(key_), HasSubstr("-----BEGIN PRIVATE KEY-----"));
}

TEST_F(SignTest, KeygenNeverReplacesAnExistingKey) {
    const std::string before = readFile(key_);
    const auto again = runCdn({"keygen", key_.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_THAT(again.output, HasSubstr("exists already"));
    EXPECT_EQ(readFile(key_), before);
}

TEST_F(SignTest, SignedThenVerifiedIsSignedAndAFlippedByteIsInvalid) {
    EXPECT_EQ(stateOf(executable_), SignatureState::Unsigned);
    const auto check = runCdn({"check-signature", executable_.string(), "--public-key", publicKey_});
    EXPECT_EQ(check.exitCode, 1);
    EXPECT_THAT(check.output, HasSubstr("Unsigned"));

    const auto signedRun = runCdn({"sign", executable_.string(), "--key", key_.string()});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.output;
    EXPECT_EQ(stateOf(executable_), SignatureState::Signed);
    const auto checkSigned =
        runCdn({"check-signature", executable_.string(), "--public-key", fs::path(key_).concat(".pub").string()});
    EXPECT_EQ(checkSigned.exitCode, 0);
    EXPECT_THAT(checkSigned.output, HasSubstr("Signed"));

    std::string bytes = readFile(executable_);
    bytes[bytes.size() / 2] = static_cast<char>(bytes[bytes.size() / 2] ^ 0x01);
    const fs::path tampered = folder_ / "tampered";
    writeFile(tampered, bytes);
    EXPECT_EQ(stateOf(tampered), SignatureState::Invalid);
    const auto invalid = runCdn({"check-signature", tampered.string(), "--public-key", publicKey_});
    EXPECT_THAT(invalid.output, HasSubstr("Invalid"));
    EXPECT_EQ(invalid.exitCode, 2);

    // Errors are told apart from every state.
    EXPECT_EQ(runCdn({"check-signature", (folder_ / "absent").string(), "--public-key", publicKey_}).exitCode, 3);
    EXPECT_EQ(runCdn({"check-signature", executable_.string(), "--public-key", "not hex"}).exitCode, 3);
}

TEST_F(SignTest, SigningTwiceReplacesTheTrailerInsteadOfStackingIt) {
    const std::uintmax_t unsignedSize = fs::file_size(executable_);
    ASSERT_EQ(runCdn({"sign", executable_.string(), "--key", key_.string()}).exitCode, 0);
    ASSERT_EQ(runCdn({"sign", executable_.string(), "--key", key_.string()}).exitCode, 0);
    EXPECT_EQ(fs::file_size(executable_), unsignedSize + update::kTrailerBytes);
    EXPECT_EQ(stateOf(executable_), SignatureState::Signed);

    // A second key takes over from the first one.
    const fs::path otherKey = folder_ / "other.key";
    ASSERT_EQ(runCdn({"keygen", otherKey.string()}).exitCode, 0);
    ASSERT_EQ(runCdn({"sign", executable_.string(), "--key", otherKey.string()}).exitCode, 0);
    EXPECT_EQ(fs::file_size(executable_), unsignedSize + update::kTrailerBytes);
    EXPECT_EQ(stateOf(executable_), SignatureState::Invalid);
}

TEST_F(SignTest, ASignedProgramStillRunsAndKeepsItsMode) {
    const fs::perms before = fs::status(executable_).permissions();
    ASSERT_EQ(runCdn({"sign", executable_.string(), "--key", key_.string()}).exitCode, 0);
    EXPECT_EQ(fs::status(executable_).permissions(), before);
    const auto run = quenra::test::runProgram(executable_, {"--signed"}, {}, folder_);
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_THAT(run.output, HasSubstr("[--signed]"));
}

TEST_F(SignTest, AWrongKeyFileIsRefusedAndTheFileIsUntouched) {
    const std::string before = readFile(executable_);
    const fs::path ecKey = folder_ / "ec.key";
    writeFile(ecKey, quenra::test::TestCa::instance().serverKeyPem());
    const fs::path textKey = folder_ / "text.key";
    writeFile(textKey, "not a key\n");

    const auto ec = runCdn({"sign", executable_.string(), "--key", ecKey.string()});
    EXPECT_EQ(ec.exitCode, 1);
    EXPECT_THAT(ec.output, HasSubstr("not an Ed25519 key"));
    const auto text = runCdn({"sign", executable_.string(), "--key", textKey.string()});
    EXPECT_EQ(text.exitCode, 1);
    EXPECT_THAT(text.output, HasSubstr("not a PEM private key"));
    const auto missing = runCdn({"sign", executable_.string(), "--key", (folder_ / "absent.key").string()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(readFile(executable_), before);
}

TEST_F(SignTest, ANonElfFileIsRefusedAndUntouched) {
    const fs::path script = folder_ / "not-a-program.sh";
    const std::string content = "#!/bin/sh\n" + std::string(70000, '#') + "\n";
    writeFile(script, content);
    const auto result = runCdn({"sign", script.string(), "--key", key_.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("is neither a 64-bit Windows nor an x86-64 Linux executable"));
    EXPECT_EQ(readFile(script), content);
    // No temporary file is left beside it either.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()), 4);
}

// Windows ignores data after the PE image, so a Windows build carries the same trailer.
TEST_F(SignTest, AWindowsExecutableGetsTheSameTrailer) {
    const fs::path exe = folder_ / "QuenraPatcher.exe";
    writeFile(exe, windowsImage());
    const auto signedRun = runCdn({"sign", exe.string(), "--key", key_.string()});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.output;
    const std::string signedImage = readFile(exe);
    ASSERT_EQ(signedImage.size(), windowsImage().size() + update::kTrailerBytes);
    EXPECT_EQ(signedImage.substr(0, windowsImage().size()), windowsImage());
    EXPECT_EQ(stateOf(exe), SignatureState::Signed);
    const auto check = runCdn({"check-signature", exe.string(), "--public-key", publicKey_});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_THAT(check.output, HasSubstr("Signed"));

    // A 32-bit or ARM build is no patcher build.
    const fs::path arm = folder_ / "arm64.exe";
    writeFile(arm, windowsImage(0xAA64));
    EXPECT_EQ(runCdn({"sign", arm.string(), "--key", key_.string()}).exitCode, 1);
    EXPECT_EQ(readFile(arm), windowsImage(0xAA64));
}

// Authenticode hashes what follows its certificate table too, so a trailer would break it.
TEST_F(SignTest, AnAuthenticodeSignedWindowsExecutableIsRefusedAndUntouched) {
    std::string image = windowsImage();
    // NumberOfRvaAndSizes 16, then the certificate table entry (file offset, size) at directory 4.
    image[0x80 + 24 + 108] = 16;
    const std::uint32_t tableOffset = 60000;
    const std::uint32_t tableSize = 2048;
    for (int index = 0; index < 4; ++index) {
        image[0x80 + 24 + 112 + 4 * 8 + index] = static_cast<char>((tableOffset >> (8 * index)) & 0xFF);
        image[0x80 + 24 + 112 + 4 * 8 + 4 + index] = static_cast<char>((tableSize >> (8 * index)) & 0xFF);
    }
    const fs::path exe = folder_ / "QuenraPatcher.exe";
    writeFile(exe, image);
    const auto result = runCdn({"sign", exe.string(), "--key", key_.string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, HasSubstr("carries an Authenticode signature"));
    EXPECT_EQ(readFile(exe), image);
}

// Key files made before signing moved to libsodium keep working, and Ed25519 being deterministic,
// the signature must be the very bytes OpenSSL makes with the same key.
TEST_F(SignTest, AnOpenSslKeyFileSignsExactlyAsOpenSslDoes) {
    // RFC 8032's first test key as PKCS#8 PEM, the form `openssl genpkey -algorithm ed25519` and
    // earlier keygen runs wrote.
    const fs::path keyFile = folder_ / "openssl.key";
    writeFile(keyFile,
              "-----BEGIN PRIVATE KEY-----\nMC4CAQAwBQYDK2VwBCIEIJ1hsZ3v/VpguoRK9JLsLMREScVpezJpGXA7rAMcrn9g\n"
              "-----END PRIVATE KEY-----\n");
    const std::string publicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
    const std::string content = readFile(executable_);
    const auto signedRun = runCdn({"sign", executable_.string(), "--key", keyFile.string()});
    ASSERT_EQ(signedRun.exitCode, 0) << signedRun.output;
    EXPECT_THAT(signedRun.output, HasSubstr(publicHex));
    EXPECT_EQ(update::signatureStateOfFile(executable_, publicHex, kLimit), SignatureState::Signed);

    const std::string pemText = readFile(keyFile);
    const std::unique_ptr<BIO, decltype(&BIO_free)> memory(BIO_new_mem_buf(pemText.data(), static_cast<int>(pemText.size())),
                                                           BIO_free);
    const std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        PEM_read_bio_PrivateKey(memory.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
    ASSERT_TRUE(key);
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned char expected[64];
    std::size_t length = sizeof expected;
    ASSERT_EQ(EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.get()), 1);
    ASSERT_EQ(EVP_DigestSign(context.get(), expected, &length, reinterpret_cast<const unsigned char*>(content.data()),
                             content.size()),
              1);
    const std::string signedImage = readFile(executable_);
    ASSERT_EQ(signedImage.size(), content.size() + update::kTrailerBytes);
    EXPECT_EQ(signedImage.substr(content.size(), 64), std::string(reinterpret_cast<const char*>(expected), 64));
}

}  // namespace
}  // namespace quenra::cdn
