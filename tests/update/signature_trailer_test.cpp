/*
 * Tests the signature trailer that follows a signed image: the image bytes, a 64-byte Ed25519
 * signature over them, then a 16-byte marker. Signing goes through signImage via TestKey, and the
 * checks cross it with signatures made directly in OpenSSL. signatureStateOf and the file-reading
 * verifyAuthenticode sort inputs into Signed, Unsigned or Invalid. A trailer that is present but
 * does not verify under the given key is Invalid, and no trailer at all is Unsigned.
 */
#include "update/signature_trailer.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <string>

#include "update/patcher_updater.h"
#include "update/update_test_support.h"

namespace quenra::update {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TestKey;

// The default ElfImage is 70000 bytes with a version note, so signed images are 70080 bytes.
Bytes sampleImage() { return test::ElfImage{}.build(); }

TEST(SignatureTrailerTest, SignedImageIsTheImageThenSignatureThenMarker) {
    const TestKey key = TestKey::generate();
    const Bytes image = sampleImage();
    const Bytes signedImage = key.sign(image);
    // 80 = 64 signature bytes + 16 marker bytes, appended after the unchanged image.
    ASSERT_EQ(signedImage.size(), image.size() + 80);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), signedImage.begin()));
    EXPECT_EQ(test::textOf(Bytes(signedImage.end() - 16, signedImage.end())), std::string("QUENRA-SIG-V1\0\0\0", 16));
    const auto parts = splitSignatureTrailer(signedImage);
    ASSERT_TRUE(parts.has_value());
    EXPECT_EQ(parts->content.size(), image.size());
    EXPECT_EQ(parts->signature.size(), 64u);
    EXPECT_EQ(signatureStateOf(signedImage, key.publicHex), SignatureState::Signed);
}

// A trailer made with nothing but OpenSSL, so that signing and checking cannot share a mistake.
TEST(SignatureTrailerTest, TrailerMadeDirectlyWithOpenSslVerifies) {
    const TestKey key = TestKey::generate();
    Bytes image = sampleImage();
    // The raw 32-byte private key goes straight into OpenSSL, and EVP_DigestSignInit gets no
    // digest because Ed25519 hashes internally.
    EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.privateKey.data(), 32);
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    unsigned char signature[64];
    std::size_t length = sizeof signature;
    ASSERT_EQ(EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey), 1);
    ASSERT_EQ(EVP_DigestSign(context, signature, &length, image.data(), image.size()), 1);
    EVP_MD_CTX_free(context);
    EVP_PKEY_free(pkey);
    image.insert(image.end(), signature, signature + length);
    // The literal fills the 17-byte array with 13 characters and zero padding, and only the first
    // 16 bytes are appended.
    const char marker[17] = "QUENRA-SIG-V1\0\0";
    image.insert(image.end(), marker, marker + 16);
    EXPECT_EQ(signatureStateOf(image, key.publicHex), SignatureState::Signed);
}

// Signing moved from OpenSSL to libsodium; Ed25519 is deterministic, so for the same key and message
// both must give the same bytes, or trailers and release signatures would change meaning.
TEST(SignatureTrailerTest, SignaturesAreTheBytesOpenSslMakesForTheSameKey) {
    // Four fresh keys are tried with messages of 0, 1, 127 and 70000 bytes, covering the empty
    // message and one longer than 64 KiB.
    for (int round = 0; round < 4; ++round) {
        const TestKey key = TestKey::generate();
        for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{127}, std::size_t{70000}}) {
            Bytes message(size);
            for (std::size_t index = 0; index < size; ++index) {
                // Byte values wrap mod 256: index 9 in round 1 gives 9*31+1 = 280, stored as 24.
                message[index] = static_cast<unsigned char>(index * 31 + round);
            }
            EVP_PKEY* pkey = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, key.privateKey.data(), 32);
            EVP_MD_CTX* context = EVP_MD_CTX_new();
            Bytes expected(64);
            std::size_t length = expected.size();
            const bool made = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, pkey) == 1 &&
                              EVP_DigestSign(context, expected.data(), &length, message.data(), message.size()) == 1;
            EVP_MD_CTX_free(context);
            EVP_PKEY_free(pkey);
            ASSERT_TRUE(made);
            const auto signature = signEd25519(message, key.privateKey);
            ASSERT_TRUE(signature.has_value());
            EXPECT_EQ(Bytes(signature->begin(), signature->end()), expected) << size << " bytes";
        }
        // publicKeyOf must derive, from the private key, the same public key OpenSSL reported at
        // generation.
        EXPECT_EQ(publicKeyOf(key.privateKey), parsePublicKeyHex(key.publicHex));
    }
}

TEST(SignatureTrailerTest, NoTrailerIsUnsignedWhateverTheKey) {
    const TestKey key = TestKey::generate();
    EXPECT_EQ(signatureStateOf(sampleImage(), key.publicHex), SignatureState::Unsigned);
    EXPECT_EQ(signatureStateOf(sampleImage(), ""), SignatureState::Unsigned);
    // Even with an empty key, the absence of a trailer gives Unsigned rather than Invalid.
    EXPECT_EQ(signatureStateOf(Bytes{}, key.publicHex), SignatureState::Unsigned);
    // The marker alone, without room for a signature, is no trailer either.
    const Bytes markerOnly(update::kTrailerMarker.begin(), update::kTrailerMarker.end());
    // The 16 marker bytes leave no room for the 64-byte signature in front, so the image is
    // shorter than the 80-byte trailer.
    EXPECT_EQ(signatureStateOf(markerOnly, key.publicHex), SignatureState::Unsigned);
}

TEST(SignatureTrailerTest, AnyChangedByteMakesTheSignatureInvalid) {
    const TestKey key = TestKey::generate();
    const Bytes signedImage = key.sign(sampleImage());
    // The offsets cover the first byte, a middle byte, the last content byte (size - 81), the
    // first signature byte (size - 80) and the last signature byte (size - 17). The marker is left
    // intact.
    for (const std::size_t at : {std::size_t{0}, std::size_t{64}, signedImage.size() / 2, signedImage.size() - 81,
                                 signedImage.size() - 80, signedImage.size() - 17}) {
        Bytes tampered = signedImage;
        tampered[at] ^= 0x01;
        EXPECT_EQ(signatureStateOf(tampered, key.publicHex), SignatureState::Invalid) << "byte " << at;
    }
    // Bytes added in front of the trailer are not covered by the signature.
    Bytes extended = signedImage;
    extended.insert(extended.end() - 80, 0x00);
    EXPECT_EQ(signatureStateOf(extended, key.publicHex), SignatureState::Invalid);
}

TEST(SignatureTrailerTest, AnotherKeyOrNoUsableKeyMakesATrailerInvalid) {
    const TestKey signer = TestKey::generate();
    const TestKey other = TestKey::generate();
    const Bytes signedImage = signer.sign(sampleImage());
    EXPECT_EQ(signatureStateOf(signedImage, other.publicHex), SignatureState::Invalid);
    // Keys of 0, 3, 62 and 66 characters, and 64 non-hex characters, cannot be parsed. Since a
    // trailer is present, the result is Invalid, not Unsigned.
    for (const std::string& key : {std::string(), std::string("abc"), signer.publicHex.substr(2),
                                   signer.publicHex + "00", std::string(64, 'g')}) {
        EXPECT_EQ(signatureStateOf(signedImage, key), SignatureState::Invalid) << "'" << key << "'";
    }
}

TEST(SignatureTrailerTest, PublicKeyHexAcceptsEitherCaseAndRoundTrips) {
    const TestKey key = TestKey::generate();
    const auto parsed = parsePublicKeyHex(key.publicHex);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(publicKeyHex(*parsed), key.publicHex);
    std::string upper = key.publicHex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Upper-case hex parses to the same key, while publicKeyHex reproduces the original text.
    EXPECT_EQ(parsePublicKeyHex(upper), parsed);
    EXPECT_EQ(publicKeyOf(key.privateKey), parsed);
}

TEST(SignatureTrailerTest, FileCheckReadsTheWholeFile) {
    const TestKey key = TestKey::generate();
    const fs::path folder = test::makeTempFolder("signature");
    test::writeBytes(folder / "signed", key.sign(sampleImage()));
    test::writeBytes(folder / "unsigned", sampleImage());
    EXPECT_EQ(verifyAuthenticode(folder / "signed", key.publicHex), SignatureState::Signed);
    EXPECT_EQ(verifyAuthenticode(folder / "unsigned", key.publicHex), SignatureState::Unsigned);
    // A missing path and a folder both read as Invalid, not Unsigned.
    EXPECT_EQ(verifyAuthenticode(folder / "missing", key.publicHex), SignatureState::Invalid);
    EXPECT_EQ(verifyAuthenticode(folder, key.publicHex), SignatureState::Invalid);
    // A third argument of 1000, below the 70080-byte file size, turns the same signed file
    // Invalid.
    EXPECT_EQ(verifyAuthenticode(folder / "signed", key.publicHex, 1000), SignatureState::Invalid);
}

TEST(SignatureTrailerTest, SigningRefusesAKeyOfTheWrongLength) {
    std::string error;
    const unsigned char shortKey[16] = {};
    // A 16-byte key, half the 32 bytes Ed25519 needs, yields no image and fills the error text.
    EXPECT_FALSE(signImage(sampleImage(), shortKey, &error).has_value());
    EXPECT_FALSE(error.empty());
}

}  // namespace
}  // namespace quenra::update
