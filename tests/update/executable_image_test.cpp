/*
 * Checks the ELF probe and version reader against synthetic ElfImage builds and this build's real
 * programs. isNativeX64Executable must accept only little-endian 64-bit x86-64 executables or PIEs
 * of at least 65536 bytes that are within the caller's size limit. readEmbeddedFileVersion must
 * find the version note through sections or, when sections are missing, through the note segment.
 * fileVersionMatches joins the two by comparing the embedded four-part version with dotted text.
 */
#include "platform/executable_image.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "build_config.h"
#include "update/patcher_updater.h"
#include "update/update_test_support.h"

namespace quenra::update {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::ElfImage;

class ExecutableImageTest : public ::testing::Test {
protected:
    // One temp folder per test; write() overwrites the same name when called again.
    fs::path folder_ = test::makeTempFolder("image");

    fs::path write(const std::string& name, const Bytes& bytes) {
        const fs::path path = folder_ / name;
        test::writeBytes(path, bytes);
        return path;
    }
};

struct FormatCase {
    std::string name;
    ElfImage image;
    bool valid;
};

TEST_F(ExecutableImageTest, AcceptsOnlyLargeEnough64BitLittleEndianX8664Programs) {
    // The 65536 and 65535 rows put the minimum size at exactly 65536 bytes, inclusive.
    const FormatCase cases[] = {
        {"pie", ElfImage{}, true},
        {"executable", ElfImage{.type = 2}, true},
        {"exactly the minimum", ElfImage{.size = 65536}, true},
        {"one byte short", ElfImage{.size = 65535}, false},
        {"tiny", ElfImage{.size = 100}, false},
        {"32-bit", ElfImage{.elfClass = 1, .machine = 3}, false},
        {"32-bit class with x86-64 machine", ElfImage{.elfClass = 1}, false},
        {"i386 machine", ElfImage{.machine = 3}, false},
        {"AArch64", ElfImage{.machine = 183}, false},
        {"big-endian", ElfImage{.byteOrder = 2}, false},
        {"relocatable object", ElfImage{.type = 1}, false},
        {"core dump", ElfImage{.type = 4}, false},
    };
    for (const auto& [name, image, valid] : cases) {
        // Every case rewrites the same file, so each result comes from that case's image alone.
        EXPECT_EQ(platform::isNativeX64Executable(write("case", image.build()), kMaximumPatcherBytes), valid) << name;
    }
}

TEST_F(ExecutableImageTest, RefusesWhatIsNoElfFile) {
    Bytes windowsProgram = ElfImage{}.build();
    // Overwriting just the first two bytes is enough to refuse the file; below, a missing path and
    // a folder are refused, while a symlink is followed to the valid program it names.
    windowsProgram[0] = 'M';
    windowsProgram[1] = 'Z';
    EXPECT_FALSE(platform::isNativeX64Executable(write("mz", windowsProgram), kMaximumPatcherBytes));
    EXPECT_FALSE(platform::isNativeX64Executable(folder_ / "missing", kMaximumPatcherBytes));
    fs::create_directory(folder_ / "folder");
    EXPECT_FALSE(platform::isNativeX64Executable(folder_ / "folder", kMaximumPatcherBytes));
    const fs::path real = write("real", ElfImage{}.build());
    fs::create_symlink(real, folder_ / "link");
    EXPECT_TRUE(platform::isNativeX64Executable(folder_ / "link", kMaximumPatcherBytes));
}

TEST_F(ExecutableImageTest, RefusesAFileAboveTheSizeLimit) {
    // The limit is inclusive: a 100001-byte file passes with limit 100001 and fails with 100000.
    const fs::path path = write("big", ElfImage{.size = 100001}.build());
    EXPECT_TRUE(platform::isNativeX64Executable(path, 100001));
    EXPECT_FALSE(platform::isNativeX64Executable(path, 100000));
}

TEST_F(ExecutableImageTest, RealProgramsOfThisBuildPassAndCarryTheBuildVersion) {
    const fs::path program = test::testPatcherProgram();
    EXPECT_TRUE(platform::isNativeX64Executable(program, kMaximumPatcherBytes));
    const auto version = platform::readEmbeddedFileVersion(program);
    ASSERT_TRUE(version.has_value());
    // The note must hold the four components the build was configured with, each widened to 32
    // bits.
    EXPECT_EQ(*version,
              (platform::FileVersion{
                  static_cast<std::uint32_t>(build::kVersionMajor), static_cast<std::uint32_t>(build::kVersionMinor),
                  static_cast<std::uint32_t>(build::kVersionPatch), static_cast<std::uint32_t>(build::kVersionBuild)}));
    EXPECT_TRUE(fileVersionMatches(program, build::kVersion));
    // /bin/sh is a real x86-64 program without our note.
    EXPECT_FALSE(platform::readEmbeddedFileVersion("/bin/sh").has_value());
}

TEST_F(ExecutableImageTest, StampedVersionIsReadBack) {
    // withVersion stamps a new version into a copy of the real program, so the reader is tested on
    // a genuine binary layout and not only on ElfImage output.
    const Bytes stamped = test::withVersion(test::readBytes(test::testPatcherProgram()), {2, 0, 7, 3});
    const fs::path path = write("stamped", stamped);
    EXPECT_EQ(platform::readEmbeddedFileVersion(path), (platform::FileVersion{2, 0, 7, 3}));
    EXPECT_TRUE(fileVersionMatches(path, "2.0.7.3"));
}

struct VersionCase {
    platform::FileVersion embedded;
    std::string text;
    bool matches;
};

TEST_F(ExecutableImageTest, FileVersionMustEqualAllFourComponents) {
    const VersionCase cases[] = {
        {{1, 5, 0, 0}, "1.5", true},   {{1, 5, 0, 1}, "1.5", false},     {{1, 5, 0, 1}, "1.5.0.1", true},
        {{1, 4, 9, 0}, "1.4.9", true}, {{1, 4, 9, 0}, "1.4.9.1", false}, {{1, 4, 9, 0}, "1.4.10", false},
        {{1, 5, 0, 0}, "1.5.", false}, {{1, 5, 0, 0}, "", false},        {{0, 0, 0, 0}, "0", true},
    };
    for (const auto& [embedded, text, matches] : cases) {
        const fs::path path = write("versioned", ElfImage{.version = embedded}.build());
        EXPECT_EQ(fileVersionMatches(path, text), matches) << "'" << text << "'";
    }
}

TEST_F(ExecutableImageTest, VersionIsFoundThroughTheNoteSegmentWhenSectionsAreMissing) {
    const fs::path path = write("segment only", ElfImage{.noteOnlyInSegment = true, .version = {3, 1, 4, 1}}.build());
    EXPECT_EQ(platform::readEmbeddedFileVersion(path), (platform::FileVersion{3, 1, 4, 1}));
}

TEST_F(ExecutableImageTest, MissingOrDamagedNoteGivesNoVersion) {
    EXPECT_FALSE(fileVersionMatches(write("no note", ElfImage{.withNote = false}.build()), "1.5"));

    // A description that claims to run past the note area.
    Bytes damaged = ElfImage{}.build();
    damaged[64 + 4] = 200;
    EXPECT_FALSE(platform::readEmbeddedFileVersion(write("damaged", damaged)).has_value());

    // Header tables that point past the end of the file.
    Bytes pointless = ElfImage{}.build();
    // By the ELF64 header layout, the program and section header offsets sit at 32 and 40; byte 3
    // of each little-endian offset raises it to at least 0x7F000000.
    pointless[32 + 3] = 0x7F;
    pointless[40 + 3] = 0x7F;
    EXPECT_FALSE(platform::readEmbeddedFileVersion(write("pointless", pointless)).has_value());

    // A missing file gives no version rather than an error.
    EXPECT_FALSE(platform::readEmbeddedFileVersion(folder_ / "missing").has_value());
}

}  // namespace
}  // namespace quenra::update
