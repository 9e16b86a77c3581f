/*
 * Tests the executable checks on Windows. isNativeX64Executable is run against the test programs,
 * against truncated or size-limited copies, and against copies whose headers are patched in memory
 * and written to temporary files. readEmbeddedFileVersion is run against programs with and without
 * a version resource, and verifyAuthenticode together with authenticodeCouldNotCheck against
 * unsigned and broken images. The helpers read and write little-endian fields at fixed offsets of
 * the DOS and PE headers, so each damaged case changes one field of a known good image.
 */
#include "platform/executable_image.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <limits>
#include <string>

#include "platform/windows/authenticode.h"
#include "support/windows_test_environment.h"

namespace quenra::platform {
namespace {

// Passed as the upper size limit when a test checks only the headers.
constexpr std::uint64_t kNoLimit = std::numeric_limits<std::uint64_t>::max();

std::filesystem::path testExecutable() { return wintest::testProgramsDir() / L"windows_platform_tests.exe"; }
std::filesystem::path versionedProgram() { return wintest::testProgramsDir() / L"versioned_program.exe"; }

// Each call gives a fresh copy of the test program's bytes, the known good x64 image that every
// damaged case starts from.
std::string testExecutableBytes() { return wintest::readFile(testExecutable()); }

// Reads the 32-bit PE header offset stored little-endian at byte 60, taking the most significant
// byte first; bytes 80 00 00 00 give 0x80.
std::uint32_t peHeaderOffset(const std::string& image) {
    std::uint32_t offset = 0;
    for (int i = 3; i >= 0; --i) offset = (offset << 8) | static_cast<unsigned char>(image[60 + i]);
    return offset;
}

// Writes the low byte first; the caller must keep at + 1 inside the string.
void put16(std::string& image, std::size_t at, std::uint16_t value) {
    image[at] = static_cast<char>(value & 0xFF);
    image[at + 1] = static_cast<char>(value >> 8);
}

// Writes the four bytes low first, so 0x0200 is stored as 00 02 00 00.
void put32(std::string& image, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) image[at + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Puts the bytes in a file under a temporary folder, so the check reads them from disk like a real
// executable.
std::filesystem::path writeImage(const std::string& bytes, const char* name) {
    const auto path = wintest::makeTempFolder("image") / name;
    wintest::writeFile(path, bytes);
    return path;
}

TEST(WindowsExecutableImage, AcceptsTheRunningTestExecutable) {
    EXPECT_TRUE(isNativeX64Executable(testExecutable(), kNoLimit));
    EXPECT_TRUE(isNativeX64Executable(versionedProgram(), kNoLimit));
}

TEST(WindowsExecutableImage, SizeLimitsAtBothEnds) {
    const std::string image = testExecutableBytes();
    ASSERT_GT(image.size(), kMinimumExecutableBytes);
    // Both truncated copies keep the same headers, so only the length decides: 65535 bytes are
    // refused and 65536 accepted, an inclusive lower bound.
    EXPECT_FALSE(isNativeX64Executable(writeImage(image.substr(0, 65535), "short.exe"), kNoLimit));
    EXPECT_TRUE(isNativeX64Executable(writeImage(image.substr(0, 65536), "smallest.exe"), kNoLimit));
    // The upper limit is inclusive too: a limit equal to the file's size passes, one byte less
    // fails.
    EXPECT_FALSE(isNativeX64Executable(testExecutable(), image.size() - 1));
    EXPECT_TRUE(isNativeX64Executable(testExecutable(), image.size()));
}

TEST(WindowsExecutableImage, RefusesA32BitImage) {
    std::string image = testExecutableBytes();
    // The machine field lies 4 bytes after the start of the PE signature; only the architecture
    // changes.
    put16(image, peHeaderOffset(image) + 4, 0x014C);
    EXPECT_FALSE(isNativeX64Executable(writeImage(image, "x86.exe"), kNoLimit));
}

TEST(WindowsExecutableImage, RefusesBrokenHeaders) {
    const std::string original = testExecutableBytes();
    const std::uint32_t peOffset = peHeaderOffset(original);
    struct Case {
        const char* name;
        // Each damage function gets the known PE offset so it can hit a field of the signature or
        // the file header directly.
        void (*damage)(std::string& image, std::uint32_t peOffset);
    };
    // Offset 63 lies inside the 64-byte DOS header, and an offset of size minus 3 leaves only
    // three bytes for the four-byte signature. Byte 3 of the signature must be zero.
    const Case cases[] = {
        {"no MZ", [](std::string& image, std::uint32_t) { image[0] = 'Z'; }},
        {"header offset below 64", [](std::string& image, std::uint32_t) { put32(image, 60, 63); }},
        {"header offset above 16 MiB",
         [](std::string& image, std::uint32_t) { put32(image, 60, 16 * 1024 * 1024 + 1); }},
        {"header offset past the end",
         [](std::string& image, std::uint32_t) { put32(image, 60, static_cast<std::uint32_t>(image.size() - 3)); }},
        {"no PE signature", [](std::string& image, std::uint32_t at) { image[at] = 'X'; }},
        {"signature not followed by zeros", [](std::string& image, std::uint32_t at) { image[at + 3] = 1; }},
        {"ARM64 machine", [](std::string& image, std::uint32_t at) { put16(image, at + 4, 0xAA64); }},
    };
    for (const Case& c : cases) {
        std::string image = original;
        // Each case damages its own fresh copy, so no earlier change can mask a later one.
        c.damage(image, peOffset);
        EXPECT_FALSE(isNativeX64Executable(writeImage(image, "damaged.exe"), kNoLimit)) << c.name;
    }
    // The largest offset the check allows is taken when it holds a valid header.
    std::string farHeader = original;
    // Pads with zeros up to 16 MiB plus 6 so that the 4-byte signature and the 2-byte machine
    // field fit exactly at offset 16 MiB.
    farHeader.resize(16 * 1024 * 1024 + 6, '\0');
    farHeader.replace(16 * 1024 * 1024, 6, original.substr(peOffset, 6));
    // With 16 MiB accepted here and 16 MiB plus 1 refused above, the offset bound is inclusive.
    put32(farHeader, 60, 16 * 1024 * 1024);
    EXPECT_TRUE(isNativeX64Executable(writeImage(farHeader, "far.exe"), kNoLimit));
}

TEST(WindowsExecutableImage, RefusesWhatIsNoReadableRegularFile) {
    const auto folder = wintest::makeTempFolder("not-a-file");
    EXPECT_FALSE(isNativeX64Executable(folder, kNoLimit));
    EXPECT_FALSE(isNativeX64Executable(folder / L"missing.exe", kNoLimit));
    // An empty path, a 40000-character name and a name holding a lone high surrogate must each be
    // answered false, not throw.
    EXPECT_FALSE(isNativeX64Executable(std::filesystem::path(), kNoLimit));
    EXPECT_FALSE(isNativeX64Executable(folder / std::wstring(40000, L'a'), kNoLimit));
    EXPECT_FALSE(isNativeX64Executable(folder / std::wstring(L"bad\xD800.exe"), kNoLimit));
}

TEST(WindowsExecutableImage, ReadsTheFileVersionOfTheVersionResource) {
    const auto version = readEmbeddedFileVersion(versionedProgram());
    ASSERT_TRUE(version.has_value());
    // The product version of the program is 9.8.7.6 and must not be taken.
    EXPECT_EQ(*version, (FileVersion{2, 5, 7, 11}));
}

TEST(WindowsExecutableImage, NoVersionWithoutAVersionResource) {
    const auto folder = wintest::makeTempFolder("no-version");
    wintest::writeFile(folder / L"plain.txt", "not an executable");
    // The test program itself carries no version resource, unlike versioned_program.exe.
    EXPECT_FALSE(readEmbeddedFileVersion(testExecutable()).has_value());
    EXPECT_FALSE(readEmbeddedFileVersion(folder / L"plain.txt").has_value());
    EXPECT_FALSE(readEmbeddedFileVersion(folder / L"missing.exe").has_value());
    EXPECT_FALSE(readEmbeddedFileVersion(std::filesystem::path()).has_value());
    EXPECT_FALSE(readEmbeddedFileVersion(folder / std::wstring(40000, L'a')).has_value());
}

TEST(WindowsExecutableImage, UnsignedExecutablesAreUnsigned) {
    // Neither test program is signed, so each must be reported Unsigned rather than Invalid.
    EXPECT_EQ(windows::verifyAuthenticode(testExecutable()), windows::AuthenticodeState::Unsigned);
    EXPECT_EQ(windows::verifyAuthenticode(versionedProgram()), windows::AuthenticodeState::Unsigned);
}

// A signature entry whose content is no valid signature: the certificate table of the image
// points at a record of the PKCS#7 type filled with junk.
TEST(WindowsExecutableImage, BrokenSignatureIsInvalid) {
    std::string image = testExecutableBytes();
    // Rounds the size up to a multiple of 8, where the certificate table is placed; for example
    // 1001 becomes 1008.
    image.resize((image.size() + 7) / 8 * 8, '\0');
    const std::uint32_t tableOffset = static_cast<std::uint32_t>(image.size());
    // The record is an 8-byte header holding a 32-bit length, a 16-bit revision and a 16-bit type,
    // followed by 248 filler bytes, 256 in all.
    std::string record(8, '\0');
    record += std::string(248, '\x5A');
    put32(record, 0, static_cast<std::uint32_t>(record.size()));
    put16(record, 4, 0x0200);  // revision 2
    put16(record, 6, 0x0002);  // PKCS#7 signed data
    image += record;
    // The optional header follows the 4-byte signature and the 20-byte file header, 24 bytes after
    // the PE offset.
    const std::uint32_t optionalHeader = peHeaderOffset(image) + 24;
    ASSERT_EQ(static_cast<unsigned char>(image[optionalHeader]), 0x0B);  // PE32+
    ASSERT_EQ(static_cast<unsigned char>(image[optionalHeader + 1]), 0x02);
    // The data directories of a PE32+ optional header start at byte 112, and each entry is 8
    // bytes; entry 4 is the certificate table, a file offset and a size.
    const std::uint32_t securityDirectory = optionalHeader + 112 + 4 * 8;
    put32(image, securityDirectory, tableOffset);
    put32(image, securityDirectory + 4, static_cast<std::uint32_t>(record.size()));

    const auto path = writeImage(image, "broken-signature.exe");
    // The header checks must still pass, so the signature alone decides the outcome.
    ASSERT_TRUE(isNativeX64Executable(path, kNoLimit));
    long result = 0;
    EXPECT_EQ(windows::verifyAuthenticode(path, &result), windows::AuthenticodeState::Invalid);
    // The failing result code comes back through the out parameter and must be nonzero.
    EXPECT_NE(result, 0);
    EXPECT_FALSE(windows::authenticodeCouldNotCheck(result)) << "a broken signature is untrusted, not unchecked";
}

// What the log calls "could not be checked" (the system could not reach or complete what it needed)
// rather than "not trusted"; both refuse the file.
TEST(WindowsExecutableImage, AuthenticodeAnswersThatMeanTheCheckCouldNotBeMade) {
    struct Case {
        HRESULT result;
        bool couldNotCheck;
    };
    // Chain and revocation failures and the timeout value mean the check could not be completed;
    // the other codes judge the signature itself.
    const Case cases[] = {
        {CERT_E_CHAINING, true},
        {CERT_E_REVOCATION_FAILURE, true},
        {CRYPT_E_REVOCATION_OFFLINE, true},
        {CRYPT_E_NO_REVOCATION_CHECK, true},
        {windows::kAuthenticodeTimedOut, true},
        {static_cast<HRESULT>(ERROR_SUCCESS), false},
        {TRUST_E_BAD_DIGEST, false},
        {CERT_E_UNTRUSTEDROOT, false},
        {CERT_E_EXPIRED, false},
        {CERT_E_REVOKED, false},
        {TRUST_E_EXPLICIT_DISTRUST, false},
        {TRUST_E_NOSIGNATURE, false},
    };
    for (const Case& c : cases) {
        // Printed in hexadecimal so that a failing case names its HRESULT.
        EXPECT_EQ(windows::authenticodeCouldNotCheck(c.result), c.couldNotCheck)
            << std::hex << static_cast<unsigned long>(c.result);
    }
}

TEST(WindowsExecutableImage, PathsWindowsCannotTakeAreNeverSigned) {
    // An empty path is answered Invalid; a missing file may get any answer but Signed.
    EXPECT_EQ(windows::verifyAuthenticode(std::filesystem::path()), windows::AuthenticodeState::Invalid);
    EXPECT_NE(windows::verifyAuthenticode(wintest::makeTempFolder("sig") / L"missing.exe"),
              windows::AuthenticodeState::Signed);
}

}  // namespace
}  // namespace quenra::platform
