/*
 * Checks how the game's settings file is read, merged and saved, along with the helpers around it.
 * Reading turns the text into a GameSettings. It clamps some out-of-range numbers and ignores
 * lines whose value does not parse, while a missing file gives no value at all. Saving rewrites
 * each managed key where it stands, keeps the other lines, and appends the keys still missing in a
 * fixed order. It writes through a temporary file named from the target and first restores or
 * discards a leftover backup. The last suites cover atomicReplaceFile and how settingsFilePath
 * joins the install folder with a working directory.
 */
#include "game/game_settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "game_settings_test_support.h"
#include "platform/files.h"
#include "support/test_environment.h"

namespace quenra::game {
namespace {

using namespace test_support;

TEST(GameSettingsReadTest, MissingFileAnswersNothing) {
    // A missing file gives no value, which is not the same as an empty file: that one yields the
    // defaults.
    EXPECT_FALSE(readGameSettings(test::makeTempFolder("none") / "kolmar.cfg").has_value());
}

TEST(GameSettingsReadTest, EmptyFileAnswersDefaults) { EXPECT_EQ(readContent(""), GameSettings{}); }

TEST(GameSettingsReadTest, ValuesAreParsedAndClamped) {
    // Only the last line, which starts with the key, sets a value. The line with the key after
    // other bytes is not read as WIDTH; if it were, the width would be clamped to 800 instead of
    // ending at 1100.
    static constexpr char kBinary[] = "\x00\xff\xfe garbage\n\x80\x81 WIDTH 1\nWIDTH 1100\n";
    struct Case {
        std::string content;
        GameSettings expected;
    };
    // Builds a default GameSettings and applies one change, so each case names only the fields
    // that differ from the defaults.
    auto with = [](auto change) {
        GameSettings settings;
        change(settings);
        return settings;
    };
    // Values outside a range are clamped: width 640 becomes 800, height 20000 becomes 16384,
    // height 10 becomes 600, music volume stays within 0 to 1 and voice volume within 0 to 5. Text
    // that does not parse whole is dropped and leaves the earlier or default value. So are a
    // leading plus, an overflowing or underflowing number, nan, a lower-case key and font number
    // 7. A later valid line overrides an earlier one. Trailing text after the value, tabs and CR
    // LF endings are accepted.
    const Case cases[] = {
        {"WIDTH 1280\nHEIGHT 720\n", with([](GameSettings& s) { s.width = 1280, s.height = 720; })},
        {"WIDTH 640\n", with([](GameSettings& s) { s.width = 800; })},
        {"HEIGHT 20000\n", with([](GameSettings& s) { s.height = 16384; })},
        {"HEIGHT 10\n", with([](GameSettings& s) { s.height = 600; })},
        {"WIDTH 1280\nWIDTH abc\n", with([](GameSettings& s) { s.width = 1280; })},
        {"WIDTH 1280\nWIDTH 1920\n", with([](GameSettings& s) { s.width = 1920; })},
        {"WIDTH +1280\n", GameSettings{}},
        {"WIDTH 12x80\n", GameSettings{}},
        {"WIDTH 99999999999\n", GameSettings{}},
        {"WIDTH\n", GameSettings{}},
        {"width 1280\n", GameSettings{}},
        {"WIDTH 1280 # the game's comment\n", with([](GameSettings& s) { s.width = 1280; })},
        {"\t  WIDTH\t\t1280  \n", with([](GameSettings& s) { s.width = 1280; })},
        {"MUSIC_VOLUME 1.5\n", with([](GameSettings& s) { s.musicVolume = 1.0f; })},
        {"MUSIC_VOLUME -0.5\n", with([](GameSettings& s) { s.musicVolume = 0.0f; })},
        {"MUSIC_VOLUME 0.25\n", with([](GameSettings& s) { s.musicVolume = 0.25f; })},
        {"MUSIC_VOLUME 0.25\nMUSIC_VOLUME loud\n", with([](GameSettings& s) { s.musicVolume = 0.25f; })},
        {"MUSIC_VOLUME 0.5x\n", GameSettings{}},
        {"MUSIC_VOLUME 1e-60\n", GameSettings{}},
        {"MUSIC_VOLUME nan\n", GameSettings{}},
        {"VOICE_VOLUME -2\n", with([](GameSettings& s) { s.voiceVolume = 0; })},
        {"VOICE_VOLUME 9\n", with([](GameSettings& s) { s.voiceVolume = 5; })},
        {"VOICE_VOLUME 3\n", with([](GameSettings& s) { s.voiceVolume = 3; })},
        {"WINDOWED 2\n", with([](GameSettings& s) { s.windowed = false; })},
        {"WINDOWED 0\nBIG_FONT 1\n", with([](GameSettings& s) { s.windowed = false, s.bigFont = true; })},
        {"WINDOWED yes\n", GameSettings{}},
        {"FONT_NAME 1\n", with([](GameSettings& s) { s.fontName = 1; })},
        {"FONT_NAME 7\n", GameSettings{}},
        {"WIDTH 1024\r\nHEIGHT 768\r\n", with([](GameSettings& s) { s.width = 1024, s.height = 768; })},
        {std::string(kBinary, sizeof kBinary - 1), with([](GameSettings& s) { s.width = 1100; })},
    };
    for (const auto& testCase : cases) {
        // Streaming the content into the failure message shows which case broke.
        EXPECT_EQ(readContent(testCase.content), testCase.expected) << testCase.content;
    }
}

TEST(GameSettingsReadTest, OverlongLineDoesNotHideLaterValues) {
    // 3 << 20 is 3,145,728 characters on one line. The width on the following line must still be
    // read, so a very long line does not end the reading.
    const std::string content = "COMMENT " + std::string(3 << 20, 'x') + "\nWIDTH 1920\n";
    EXPECT_EQ(readContent(content).width, 1920);
}

TEST_F(GameSettingsFileTest, SaveKeepsForeignLinesInPlaceAndAppendsMissingKeys) {
    writeFile(file_,
              "// graphics\nWIDTH 1024\n\nGAMMA 1.2 # the game's own key\n  HEIGHT   768   old comment\n"
              "LANGUAGE en\n");
    GameSettings settings;
    settings.width = 1920;
    settings.height = 1080;
    settings.voiceVolume = 4;

    // The third argument is the folder where the temporary file is made; the fixture gives each
    // test its own.
    const auto result = writeGameSettings(file_, settings, tempRoot_);

    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(result.message, "");
    // Each managed key is rewritten where it stood as the key, four tabs and the value, dropping
    // its indentation and trailing text. The comment, the blank line, GAMMA with its own comment
    // and LANGUAGE stay as they were. The five keys absent from the file follow at the end in the
    // writer's fixed order.
    EXPECT_EQ(readFile(file_),
              "// graphics\nWIDTH\t\t\t\t1920\n\nGAMMA 1.2 # the game's own key\nHEIGHT\t\t\t\t1080\nLANGUAGE en\n"
              "WINDOWED\t\t\t\t1\nFONT_NAME\t\t\t\t0\nBIG_FONT\t\t\t\t0\nMUSIC_VOLUME\t\t\t\t0.000\n"
              "VOICE_VOLUME\t\t\t\t4\n");
    // Reading the saved file gives back exactly the settings that were written.
    EXPECT_EQ(readGameSettings(file_), settings);
    // Neither the backup nor the temporary file is left behind after a successful save.
    EXPECT_FALSE(fs::exists(folder_ / "kolmar.cfg.quenra-backup"));
    EXPECT_FALSE(fs::exists(settingsTempPath(file_, tempRoot_)));
}

TEST_F(GameSettingsFileTest, KeyWithoutValueIsRewrittenAndRepeatedKeysOnEveryLine) {
    writeFile(file_, "WIDTH\nWIDTH 5\n");
    const auto result = writeGameSettings(file_, GameSettings{}, tempRoot_);
    ASSERT_TRUE(result.saved);
    // Both WIDTH lines, the empty one and the repeated one, get 1600. The appended block therefore
    // starts after its own WIDTH line, which the substr cuts from the expected text.
    EXPECT_EQ(readFile(file_),
              "WIDTH\t\t\t\t1600\nWIDTH\t\t\t\t1600\n" +
                  managedBlock(GameSettings{}, "0.000").substr(std::string("WIDTH\t\t\t\t1600\n").size()));
}

TEST_F(GameSettingsFileTest, BinaryAndInvalidUtf8LinesSurviveASave) {
    static constexpr char kForeign[] = "\x00\x01binary\xff\xfe\n\xc3\x28 invalid utf-8\nlone\rreturn\n";
    // Building the string from pointer and length keeps all of the literal's bytes; sizeof minus
    // one leaves out only the closing terminator.
    const std::string foreign(kForeign, sizeof kForeign - 1);
    // One line of 1 << 20 = 1,048,576 characters, to show that a long foreign line is copied
    // whole.
    const std::string overlong = "NOTE " + std::string(1 << 20, 'n') + "\n";
    writeFile(file_, foreign + overlong + "WIDTH 1024 \xff\n");

    ASSERT_TRUE(writeGameSettings(file_, GameSettings{}, tempRoot_).saved);

    // The foreign lines come back unchanged. The WIDTH line with a stray byte after its value is
    // rewritten in place as the first managed line, and the rest of the block follows it.
    EXPECT_EQ(readFile(file_), foreign + overlong + managedBlock(GameSettings{}, "0.000"));
}

TEST_F(GameSettingsFileTest, CarriageReturnLineFeedsAreRewrittenAsLineFeeds) {
    writeFile(file_, "GAMMA 1\r\nWIDTH 800\r\nLAST 2");
    ASSERT_TRUE(writeGameSettings(file_, GameSettings{}, tempRoot_).saved);
    const std::string content = readFile(file_);
    EXPECT_EQ(content.find('\r'), std::string::npos);
    // The CR LF endings become LF, the last line, which had no ending, gets one, and the missing
    // keys start right after it.
    EXPECT_EQ(content.rfind("GAMMA 1\nWIDTH\t\t\t\t1600\nLAST 2\nHEIGHT", 0), 0u) << content;
}

// A line that itself ends in a carriage return (the last line without a line feed, or one before
// CR LF) keeps it: the line feed written after it must not turn it into a line ending.
TEST_F(GameSettingsFileTest, ForeignLinesEndingInACarriageReturnKeepIt) {
    writeFile(file_, "GAMMA 1\r\r\nWIDTH 800\nLAST extra\r");
    ASSERT_TRUE(writeGameSettings(file_, GameSettings{}, tempRoot_).saved);
    const std::string content = readFile(file_);
    // A line whose own text ends in a carriage return is written with a second one before the line
    // feed. Reading then strips the CR LF pair and finds the same text again, which is why the
    // last line gains CR LF too.
    EXPECT_EQ(content.rfind("GAMMA 1\r\r\nWIDTH\t\t\t\t1600\nLAST extra\r\r\nHEIGHT", 0), 0u) << content;
    EXPECT_EQ(mergeGameSettings(content, GameSettings{}), content) << "a second save changes nothing";
}

TEST_F(GameSettingsFileTest, VolumesAreWrittenWithThreeDecimals) {
    // 0.37f is not exact in binary, yet three decimals print it as 0.370.
    const std::pair<float, std::string> cases[] = {{0.5f, "0.500"}, {1.0f, "1.000"}, {0.37f, "0.370"}, {0.0f, "0.000"}};
    for (const auto& [volume, text] : cases) {
        GameSettings settings;
        settings.musicVolume = volume;
        // Each pass saves over the previous pass's file. That file holds only managed lines, so
        // the result is exactly the managed block.
        ASSERT_TRUE(writeGameSettings(file_, settings, tempRoot_).saved);
        EXPECT_EQ(readFile(file_), managedBlock(settings, text));
    }
}

TEST_F(GameSettingsFileTest, MissingTargetAndFolderAreCreated) {
    const auto target = folder_ / "deeper" / "still" / "kolmar.cfg";
    // The target's missing parent folders are created during the save.
    const auto result = writeGameSettings(target, GameSettings{}, tempRoot_);
    EXPECT_TRUE(result.saved);
    EXPECT_EQ(readFile(target), managedBlock(GameSettings{}, "0.000"));
}

TEST_F(GameSettingsFileTest, LeftoverBackupIsRestoredFirstAndItsLinesKept) {
    const auto backup = folder_ / "kolmar.cfg.quenra-backup";
    writeFile(backup, "GAMMA 1.4\nWIDTH 1024\n");
    GameSettings settings;
    settings.width = 1280;

    // With no target but a backup present, the backup's lines are the base of the merge: GAMMA
    // survives, WIDTH is rewritten, and the backup is removed afterwards.
    ASSERT_TRUE(writeGameSettings(file_, settings, tempRoot_).saved);

    EXPECT_EQ(readFile(file_).rfind("GAMMA 1.4\nWIDTH\t\t\t\t1280\nHEIGHT", 0), 0u) << readFile(file_);
    EXPECT_FALSE(fs::exists(backup));
}

TEST_F(GameSettingsFileTest, StaleBackupBesideAnExistingTargetIsDiscarded) {
    writeFile(folder_ / "kolmar.cfg.quenra-backup", "OLD 1\n");
    writeFile(file_, "NEW 1\n");
    ASSERT_TRUE(writeGameSettings(file_, GameSettings{}, tempRoot_).saved);
    // When the target exists, its content is the base and the backup's OLD line is not merged in;
    // the backup is still deleted.
    EXPECT_EQ(readFile(file_), "NEW 1\n" + managedBlock(GameSettings{}, "0.000"));
    EXPECT_FALSE(fs::exists(folder_ / "kolmar.cfg.quenra-backup"));
}

TEST_F(GameSettingsFileTest, WriteProtectedFileIsSavedAndMadeWritable) {
    writeFile(file_, "WIDTH 1024\n");
    // Removing the owner's write bit makes the file read-only. The save must still replace it
    // without falling back, and it leaves the file writable.
    fs::permissions(file_, fs::perms::owner_write, fs::perm_options::remove);
    ASSERT_EQ(platform::isWriteProtected(file_), true);

    const auto result = writeGameSettings(file_, GameSettings{}, tempRoot_);

    EXPECT_TRUE(result.saved);
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(platform::isWriteProtected(file_), false);
    EXPECT_EQ(readFile(file_), managedBlock(GameSettings{}, "0.000"));
}

TEST_F(GameSettingsFileTest, MissingTemporaryFolderFailsAndLeavesTheFileAlone) {
    writeFile(file_, "WIDTH 1024\n");
    const auto missing = tempRoot_ / "gone";
    // The temporary file is made in the given folder, which is not created when missing. The save
    // therefore fails before touching the target, and the message names the temporary path.
    const auto result = writeGameSettings(file_, GameSettings{}, missing);
    EXPECT_FALSE(result.saved);
    EXPECT_FALSE(result.usedFallback);
    EXPECT_EQ(result.message,
              "Unable to create temporary configuration file '" + settingsTempPath(file_, missing).string() + "'");
    EXPECT_EQ(readFile(file_), "WIDTH 1024\n");
}

TEST_F(GameSettingsFileTest, TemporaryNameIsStablePerTarget) {
    const auto first = settingsTempPath(file_, tempRoot_);
    EXPECT_EQ(first, settingsTempPath(file_, tempRoot_));
    EXPECT_NE(first, settingsTempPath(folder_ / "other.cfg", tempRoot_));
    EXPECT_EQ(first.parent_path(), tempRoot_);
    const std::string name = first.filename().string();
    // The name is tmp_ followed by 16 lower-case hex digits, 20 characters in all. The same target
    // and folder give the same name; a different target gives another.
    ASSERT_EQ(name.size(), 20u);
    EXPECT_EQ(name.rfind("tmp_", 0), 0u);
    EXPECT_EQ(name.find_first_not_of("0123456789abcdef", 4), std::string::npos);
}

TEST(AtomicReplaceFileTest, RefusesMissingSource) {
    const auto folder = test::makeTempFolder("replace");
    writeFile(folder / "target", "old");
    EXPECT_FALSE(atomicReplaceFile(folder / "missing", folder / "target", folder / "target.bak"));
    // Empty paths are refused too, and in both calls the target keeps its old content.
    EXPECT_FALSE(atomicReplaceFile({}, folder / "target", {}));
    EXPECT_EQ(readFile(folder / "target"), "old");
}

TEST(AtomicReplaceFileTest, ReplacesWithoutBackupName) {
    const auto folder = test::makeTempFolder("replace");
    writeFile(folder / "target", "old");
    writeFile(folder / "source", "new");
    // An empty backup name keeps no backup: the source is moved onto the target and no longer
    // exists.
    EXPECT_TRUE(atomicReplaceFile(folder / "source", folder / "target", {}));
    EXPECT_EQ(readFile(folder / "target"), "new");
    EXPECT_FALSE(fs::exists(folder / "source"));
}

TEST(SettingsFilePathTest, JoinsInstallFolderAndWorkingDirectory) {
    // An absolute folder on either system ("/games/quenra" has no drive on Windows); paths compare
    // element by element, so either separator matches.
    const fs::path install = fs::current_path().root_path() / "games" / "quenra";
    EXPECT_EQ(settingsFilePath(install, ""), install / "kolmar.cfg");
    EXPECT_EQ(settingsFilePath(install, "client/bin"), install / "client" / "bin" / "kolmar.cfg");
    // Backslashes count as separators, and a trailing one is ignored.
    EXPECT_EQ(settingsFilePath(install, "client\\bin\\"), install / "client" / "bin" / "kolmar.cfg");
    // A working directory that climbs out of the install folder is dropped, leaving the settings
    // file in the install folder itself.
    EXPECT_EQ(settingsFilePath(install, "../elsewhere"), install / "kolmar.cfg");
    // A relative install folder is resolved against the current directory.
    EXPECT_EQ(settingsFilePath("relative", ""), fs::current_path() / "relative" / "kolmar.cfg");
}

}  // namespace
}  // namespace quenra::game
