// The signature a downloaded patcher is judged by on Windows: Authenticode when the file carries it,
// else the Ed25519 trailer that `quenra-cdn sign` appends, checked against the build's update key.
#include "platform/self_update.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/crypto.h"
#include "platform/executable_image.h"
#include "support/windows_test_environment.h"
#include "update/signature_trailer.h"

namespace quenra::platform {
namespace {

// Passed as maximumBytes wherever the size limit must not decide the verdict.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::filesystem::path versionedProgram() { return wintest::testProgramsDir() / L"versioned_program.exe"; }
std::filesystem::path echoProgram() { return wintest::testProgramsDir() / L"echo_arguments.exe"; }

// An Ed25519 key pair for the tests: the seed signs images and publicHex is the form
// executableSignature takes the public key in. Each make draws a new seed, so two keys differ.
struct Key {
    std::array<unsigned char, kEd25519SeedBytes> seed{};
    std::string publicHex;

    static Key make() {
        Key key;
        const auto seed = newEd25519Seed();
        const auto publicKey = seed ? ed25519PublicKeyOf(*seed) : std::nullopt;
        // A missing seed or public key throws, which fails the test that asked for the key.
        if (!publicKey) throw std::runtime_error("no Ed25519 key");
        key.seed = *seed;
        key.publicHex = update::publicKeyHex(*publicKey);
        return key;
    }

    // Returns the image with the trailer that update::signImage appends; the original bytes come
    // first, which the flipped cases rely on.
    std::string sign(const std::string& image) const {
        const auto bytes = std::span(reinterpret_cast<const unsigned char*>(image.data()), image.size());
        const auto signedImage = update::signImage(bytes, seed);
        if (!signedImage) throw std::runtime_error("signing failed");
        return std::string(signedImage->begin(), signedImage->end());
    }
};

// makeTempFolder hands out a new numbered folder on each call, so images of different cases never
// overwrite one another.
std::filesystem::path writeImage(const std::string& bytes, const wchar_t* name) {
    const auto path = wintest::makeTempFolder("trailer") / name;
    wintest::writeFile(path, bytes);
    return path;
}

// Writes value little-endian, for example 0x01020304 at offset 0 gives the bytes 04 03 02 01.
void put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A certificate table of junk, as executable_image_test.cpp makes it: Authenticode calls it Invalid.
std::string withBrokenAuthenticode(std::string image) {
    // The certificate table must start on an 8-byte boundary: a 1001-byte image is padded to (1001
    // + 7) / 8 * 8 = 1008.
    image.resize((image.size() + 7) / 8 * 8, '\0');
    const auto tableOffset = static_cast<std::uint32_t>(image.size());
    // An 8-byte header (length, revision, type) followed by 248 filler bytes: 256 bytes in all.
    std::string record(8, '\0');
    record += std::string(248, '\x5A');
    // The length field counts the whole record, header included: 256.
    put32(record, 0, static_cast<std::uint32_t>(record.size()));
    record[4] = 0x00;
    record[5] = 0x02;  // revision 2
    record[6] = 0x02;  // PKCS#7 signed data
    record[7] = 0x00;
    image += record;
    std::uint32_t peHeader = 0;
    // Reads the little-endian 32-bit value at offset 60, the file offset of the PE signature.
    for (int i = 3; i >= 0; --i) peHeader = (peHeader << 8) | static_cast<unsigned char>(image[60 + i]);
    // Skips the 4-byte signature and 20-byte file header (24), the 112 bytes of the PE32+ optional
    // header before its data directories, and four 8-byte directories, to reach the fifth one, the
    // security directory.
    const std::uint32_t securityDirectory = peHeader + 24 + 112 + 4 * 8;
    // The security directory holds a file offset, not an address, followed by the table's size.
    put32(image, securityDirectory, tableOffset);
    put32(image, securityDirectory + 4, static_cast<std::uint32_t>(record.size()));
    return image;
}

TEST(WindowsSelfUpdateSignature, TheTrailerJudgesWhatAuthenticodeCallsUnsigned) {
    const Key key = Key::make();
    const Key otherKey = Key::make();
    const std::string image = wintest::readFile(versionedProgram());
    const std::string signedImage = key.sign(image);
    std::string flippedContent = signedImage;
    // One bit is flipped in the middle of the file, inside the original image bytes.
    flippedContent[flippedContent.size() / 2] ^= 0x01;
    std::string flippedSignature = signedImage;
    // Offset image.size() + 10 falls inside the appended trailer.
    flippedSignature[image.size() + 10] ^= 0x01;

    struct Case {
        const wchar_t* name;
        std::string bytes;
        std::string publicHex;
        std::uint64_t maximumBytes;
        ExecutableSignature expected;
    };
    // Without a trailer the verdict is Unsigned whether or not a key is given; with one, any
    // changed byte, a different key, an empty key or a file larger than maximumBytes gives
    // Invalid.
    const Case cases[] = {
        {L"no-trailer.exe", image, key.publicHex, kNoLimit, ExecutableSignature::Unsigned},
        {L"no-trailer-no-key.exe", image, "", kNoLimit, ExecutableSignature::Unsigned},
        {L"signed.exe", signedImage, key.publicHex, kNoLimit, ExecutableSignature::Signed},
        {L"flipped-content.exe", flippedContent, key.publicHex, kNoLimit, ExecutableSignature::Invalid},
        {L"flipped-signature.exe", flippedSignature, key.publicHex, kNoLimit, ExecutableSignature::Invalid},
        {L"other-key.exe", otherKey.sign(image), key.publicHex, kNoLimit, ExecutableSignature::Invalid},
        // A build without an update key can verify no trailer.
        {L"no-key.exe", signedImage, "", kNoLimit, ExecutableSignature::Invalid},
        {L"too-large.exe", signedImage, key.publicHex, signedImage.size() - 1, ExecutableSignature::Invalid},
        // Authenticode's verdict stands whenever the file carries a certificate table.
        {L"broken-authenticode.exe", key.sign(withBrokenAuthenticode(image)), key.publicHex, kNoLimit,
         ExecutableSignature::Invalid},
    };
    // Each case is written under its own name, which is printed on failure to tell the cases
    // apart.
    for (const Case& entry : cases) {
        const auto path = writeImage(entry.bytes, entry.name);
        EXPECT_EQ(executableSignature(path, entry.publicHex, entry.maximumBytes), entry.expected)
            << std::filesystem::path(entry.name).string();
    }
    // A missing file is Invalid, not Unsigned.
    EXPECT_EQ(executableSignature(wintest::makeTempFolder("trailer") / L"missing.exe", key.publicHex, kNoLimit),
              ExecutableSignature::Invalid);
}

// The updater also checks the format and the version resource of a download; the trailer after the
// image must change neither, and the loader must still run the program.
TEST(WindowsSelfUpdateSignature, ASignedExecutableKeepsItsFormatVersionAndRuns) {
    const Key key = Key::make();
    const auto versioned = writeImage(key.sign(wintest::readFile(versionedProgram())), L"versioned.exe");
    EXPECT_TRUE(isNativeX64Executable(versioned, kNoLimit));
    // Equal results would also pass if both reads failed, hence the next assertion that a version
    // exists.
    EXPECT_EQ(readEmbeddedFileVersion(versioned), readEmbeddedFileVersion(versionedProgram()));
    ASSERT_TRUE(readEmbeddedFileVersion(versioned).has_value());

    const auto echo = writeImage(key.sign(wintest::readFile(echoProgram())), L"echo.exe");
    // The signed copy must verify before it is run.
    ASSERT_EQ(executableSignature(echo, key.publicHex, kNoLimit), ExecutableSignature::Signed);
    const auto output = echo.parent_path() / L"echo.txt";
    // echo_arguments exits with the number of arguments after its output file, here 1.
    EXPECT_EQ(wintest::runProgram(echo, {output.wstring(), L"signed run"}), 1);
    // The argument appears as its own line in the record, so the signed program ran normally.
    EXPECT_NE(wintest::readFile(output).find("signed run\n"), std::string::npos);
}

}  // namespace
}  // namespace quenra::platform
