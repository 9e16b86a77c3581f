// Ed25519 (libsodium) and SHA-256 (the system's library) against published test vectors. Portable:
// the Windows build runs these cases too, under Wine.
#include "platform/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quenra::platform {
namespace {

using Bytes = std::vector<unsigned char>;

// Reads lowercase hex only: '0' to '9' map to 0 to 9 and 'a' to 'f' to 10 to 15. "af82" gives
// 10*16+15 = 175, then 8*16+2 = 130. A trailing odd digit is dropped, and "" gives no bytes, which
// is the empty-message vector.
Bytes fromHex(std::string_view hex) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    Bytes bytes;
    for (std::size_t index = 0; index + 1 < hex.size(); index += 2) {
        bytes.push_back(static_cast<unsigned char>(digit(hex[index]) * 16 + digit(hex[index + 1])));
    }
    return bytes;
}

// Copies a library result of any container type into Bytes, so EXPECT_EQ compares it directly with
// fromHex output.
template <typename Container>
Bytes bytesOf(const Container& container) {
    return Bytes(container.begin(), container.end());
}

// All fields are hex text; the size cases below show a signature is 64 bytes and a public key 32
// bytes.
struct Ed25519Vector {
    const char* name;
    const char* seed;
    const char* publicKey;
    const char* message;
    const char* signature;
};

// RFC 8032, section 7.1: TEST 1, 2, 3 and SHA(abc).
constexpr Ed25519Vector kRfc8032Vectors[] = {
    {"empty message", "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60",
     "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
     "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe2"
     "4655141438e7a100b"},
    {"one byte", "4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb",
     "3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
     "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302ae"
     "eb00d291612bb0c00"},
    {"two bytes", "c5aa8df43f9f837bedb7442f31dcb7b166d38535076f094b85ce3a2e0b4458f7",
     "fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
     "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28"
     "dc027beceea1ec40a"},
    {"SHA(abc)", "833fe62409237b9d62ec77587520911e9a759cec1d19755b7da901b96dca3d42",
     "ec172b93ad5e563bf4932c70e1245034c35467ef2efd4d64ebf819683467e2bf",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2"
     "a9ac94fa54ca49f",
     "dc2a4459e7369633a52b1bf277839a00201009a3efbf3ecb69bea2186c26b58909351fc9ac90b3ecfdfbc7c66431e0303dca179c138ac17"
     "ad9bef1177331a704"},
};

// Ed25519 signing is deterministic, so signing again from the seed must reproduce the published
// signature byte for byte, besides verifying it.
TEST(Ed25519Test, PublishedVectorsVerifyAndAreReproducedFromTheirSeeds) {
    // Asserting first stops the test at once if no verifier is available, instead of failing every
    // vector.
    ASSERT_TRUE(canVerifyEd25519());
    for (const Ed25519Vector& vector : kRfc8032Vectors) {
        // Names the vector in each failure message, since the loop repeats the same checks.
        SCOPED_TRACE(vector.name);
        const Bytes seed = fromHex(vector.seed);
        const Bytes publicKey = fromHex(vector.publicKey);
        const Bytes message = fromHex(vector.message);
        const Bytes signature = fromHex(vector.signature);
        EXPECT_TRUE(verifyEd25519Signature(message, signature, publicKey));

        // Derivation and signing both start from the same seed, so a wrong key or signature shows
        // which of the two steps differs.
        const auto derived = ed25519PublicKeyOf(seed);
        ASSERT_TRUE(derived.has_value());
        EXPECT_EQ(bytesOf(*derived), publicKey);
        const auto made = signEd25519(message, seed);
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(bytesOf(*made), signature);
    }
}

// Every single bit of the signature, the key and the message matters.
TEST(Ed25519Test, AnyFlippedBitFailsVerification) {
    for (const Ed25519Vector& vector : kRfc8032Vectors) {
        SCOPED_TRACE(vector.name);
        const Bytes publicKey = fromHex(vector.publicKey);
        const Bytes message = fromHex(vector.message);
        const Bytes signature = fromHex(vector.signature);
        for (std::size_t bit = 0; bit < signature.size() * 8; ++bit) {
            Bytes flipped = signature;
            // bit / 8 picks the byte and bit % 8 the bit in it: bit 13 flips mask 0x20 in byte 1.
            // Every one of the 512 signature bits is tried.
            flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_FALSE(verifyEd25519Signature(message, flipped, publicKey)) << "signature bit " << bit;
        }
        // All 256 bits of the key, one at a time, on an otherwise valid triple.
        for (std::size_t bit = 0; bit < publicKey.size() * 8; ++bit) {
            Bytes flipped = publicKey;
            flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_FALSE(verifyEd25519Signature(message, signature, flipped)) << "key bit " << bit;
        }
        // For the empty message this loop runs zero times; the appended byte below still covers
        // it.
        for (std::size_t bit = 0; bit < message.size() * 8; ++bit) {
            Bytes flipped = message;
            flipped[bit / 8] ^= static_cast<unsigned char>(1u << (bit % 8));
            EXPECT_FALSE(verifyEd25519Signature(flipped, signature, publicKey)) << "message bit " << bit;
        }
        // One byte more or less of the message is another message.
        Bytes longer = message;
        longer.push_back(0);
        EXPECT_FALSE(verifyEd25519Signature(longer, signature, publicKey));
        // An empty message has no byte to drop, and end() - 1 would go before its start.
        if (!message.empty()) {
            EXPECT_FALSE(verifyEd25519Signature(Bytes(message.begin(), message.end() - 1), signature, publicKey));
        }
    }
}

TEST(Ed25519Test, WrongSizesVerifyAndSignNothing) {
    // The "two bytes" vector supplies valid parts, so each case has exactly one wrong size.
    const Ed25519Vector& vector = kRfc8032Vectors[2];
    const Bytes seed = fromHex(vector.seed);
    const Bytes publicKey = fromHex(vector.publicKey);
    const Bytes message = fromHex(vector.message);
    const Bytes signature = fromHex(vector.signature);
    struct Case {
        const char* name;
        Bytes signature;
        Bytes publicKey;
    };
    // Drops the last byte; each input here is non-empty.
    const auto trimmed = [](const Bytes& bytes) { return Bytes(bytes.begin(), bytes.end() - 1); };
    const auto extended = [](Bytes bytes) {
        bytes.push_back(0);
        return bytes;
    };
    const Case cases[] = {
        {"empty signature", Bytes{}, publicKey},
        {"63-byte signature", trimmed(signature), publicKey},
        {"65-byte signature", extended(signature), publicKey},
        {"empty key", signature, Bytes{}},
        {"31-byte key", signature, trimmed(publicKey)},
        {"33-byte key", signature, extended(publicKey)},
        {"signature and key swapped", publicKey, signature},
    };
    for (const Case& entry : cases) {
        EXPECT_FALSE(verifyEd25519Signature(message, entry.signature, entry.publicKey)) << entry.name;
    }
    // Empty, one byte short, one byte long and a 64-byte run of ones: no seed length but the valid
    // one yields a signature or a key.
    for (const Bytes& wrongSeed : {Bytes{}, trimmed(seed), extended(seed), Bytes(64, 1)}) {
        EXPECT_FALSE(signEd25519(message, wrongSeed).has_value()) << wrongSeed.size() << "-byte seed";
        EXPECT_FALSE(ed25519PublicKeyOf(wrongSeed).has_value()) << wrongSeed.size() << "-byte seed";
    }
}

// Two fresh seeds must differ, and each must sign only what its own derived key verifies.
TEST(Ed25519Test, NewSeedsDifferAndSignWhatTheirKeyVerifies) {
    const auto first = newEd25519Seed();
    const auto second = newEd25519Seed();
    ASSERT_TRUE(first.has_value());
    ASSERT_TRUE(second.has_value());
    EXPECT_NE(*first, *second);
    const Bytes message = {'q', 'u', 'e', 'n', 'r', 'a'};
    const auto signature = signEd25519(message, *first);
    const auto publicKey = ed25519PublicKeyOf(*first);
    const auto otherKey = ed25519PublicKeyOf(*second);
    ASSERT_TRUE(signature && publicKey && otherKey);
    EXPECT_TRUE(verifyEd25519Signature(message, *signature, *publicKey));
    EXPECT_FALSE(verifyEd25519Signature(message, *signature, *otherKey));
}

// The message is a std::string so the million-byte case can be built by repetition instead of
// written out.
struct Sha256Vector {
    const char* name;
    std::string message;
    const char* digest;
};

// FIPS 180-2's examples; the million 'a' crosses every internal block and buffer size.
const Sha256Vector kSha256Vectors[] = {
    {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Each digest is checked twice: hashed in one call, and fed in uneven pieces to a stream.
TEST(Sha256Test, OneShotAndStreamedInPiecesGiveThePublishedDigests) {
    for (const Sha256Vector& vector : kSha256Vectors) {
        SCOPED_TRACE(vector.name);
        const Bytes message(vector.message.begin(), vector.message.end());
        const auto whole = sha256Of(message);
        ASSERT_TRUE(whole.has_value());
        EXPECT_EQ(bytesOf(*whole), fromHex(vector.digest));

        // Uneven pieces, empty ones among them.
        Sha256Stream stream;
        std::size_t offset = 0;
        // Piece sizes follow (piece * 7 + 3) % 1000, starting 0, 3, 24, 171, 200, 403, and are
        // capped by what remains. The first update is empty, and an empty message finishes a
        // stream that never received data.
        for (std::size_t piece = 0; offset < message.size(); piece = (piece * 7 + 3) % 1000) {
            const std::size_t size = std::min(piece, message.size() - offset);
            stream.update(message.data() + offset, size);
            offset += size;
        }
        const auto streamed = stream.finish();
        ASSERT_TRUE(streamed.has_value());
        EXPECT_EQ(bytesOf(*streamed), fromHex(vector.digest));
        // A finished stream is spent.
        EXPECT_FALSE(stream.finish().has_value());
    }
}

}  // namespace
}  // namespace quenra::platform
