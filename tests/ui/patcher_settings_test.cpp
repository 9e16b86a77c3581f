// The patcher's own settings file: where it lives, what a damaged or newer file gives, and that a
// save replaces it in one step while keeping what a newer patcher wrote.
#include "ui/patcher_settings.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "platform/paths.h"
#include "remote/log_capture.h"
#include "support/scoped_environment.h"
#include "support/test_environment.h"
#include "ui/ui_fixture.h"

namespace quenra::ui {
namespace {

namespace fs = std::filesystem;

// Each test gets a temporary folder from test::makeTempFolder, and nothing here creates the
// settings file, so every test starts without it.
class PatcherSettingsTest : public testing::Test {
protected:
    fs::path folder = test::makeTempFolder("patcher-config");
    // This is the layout patcherSettingsPath gives under a configuration base,
    // <base>/QuenraPatcher/settings.json, so the first test can compare against it.
    fs::path file = folder / "QuenraPatcher" / "settings.json";

    // Reads the file with the log captured; answers the settings and the WARN lines.
    std::pair<PatcherSettings, std::vector<std::string>> readLogged() {
        // The capture exists before readPatcherSettings runs, so any warning logged during the
        // read is among the lines finish hands back.
        test::LogCapture log;
        const PatcherSettings settings = readPatcherSettings(file);
        return {settings, log.finish("WARN")};
    }
};

// Each block sets the variables only for its own check, and together they give the order of
// choices: an absolute XDG_CONFIG_HOME, otherwise HOME/.config, and an empty path when neither is
// given.
TEST_F(PatcherSettingsTest, LivesInTheUsersConfigurationFolder) {
    {
        test::ScopedEnvironment environment({{"XDG_CONFIG_HOME", folder.c_str()}});
        EXPECT_EQ(patcherSettingsPath(platform::userConfigBase()), file);
    }
    {
        test::ScopedEnvironment environment({{"XDG_CONFIG_HOME", nullptr}, {"HOME", folder.c_str()}});
        EXPECT_EQ(patcherSettingsPath(platform::userConfigBase()), folder / ".config" / "QuenraPatcher" / "settings.json");
    }
    {
        // A relative value is ignored, as the XDG rules say.
        test::ScopedEnvironment environment({{"XDG_CONFIG_HOME", "relative/config"}, {"HOME", folder.c_str()}});
        EXPECT_EQ(patcherSettingsPath(platform::userConfigBase()), folder / ".config" / "QuenraPatcher" / "settings.json");
    }
    {
        // With both variables given as nullptr, no base is known and the path comes back empty;
        // the last save test shows writePatcherSettings refuses such a path.
        test::ScopedEnvironment environment({{"XDG_CONFIG_HOME", nullptr}, {"HOME", nullptr}});
        EXPECT_TRUE(patcherSettingsPath(platform::userConfigBase()).empty());
    }
}

// The fixture never writes the file, so this is the absent-file case: the defaults come back with
// no warning, unlike the damaged files below, which each warn once.
TEST_F(PatcherSettingsTest, MissingFileGivesTheDefaultsQuietly) {
    const auto [settings, warnings] = readLogged();
    EXPECT_EQ(settings, PatcherSettings{});
    EXPECT_TRUE(warnings.empty());
}

struct FileCase {
    const char* name;
    std::string contents;
    // A rejected file gives 0 here, the same as a file with no download_limit key.
    std::uint64_t limit;       // what is read
    const char* warning;       // a part of the WARN line; empty: none
};

TEST_F(PatcherSettingsTest, EachFileGivesWhatItCanAndWarnsAboutTheRest) {
    // A newer format still gives its download_limit without a warning, and keys unknown here are
    // skipped. The 70,000 spaces before "{}" would still parse, so that case is refused for its
    // size alone. 18446744073709551615 fits a std::uint64_t and is still refused.
    const std::vector<FileCase> cases = {
        {"current", R"({"format": 1, "download_limit": 5000000})", 5'000'000, ""},
        {"no limit key", R"({"format": 1})", 0, ""},
        {"older file without a format", R"({"download_limit": 2000000})", 2'000'000, ""},
        {"newer format with keys unknown here",
         R"({"format": 7, "download_limit": 1000000, "theme": "amber", "limits": {"night": 0}})", 1'000'000, ""},
        {"not JSON", "{\"format\": 1, \"download_limit\": ", 0, "not valid JSON"},
        {"empty", "", 0, "not valid JSON"},
        {"an array", "[1, 2]", 0, "not a JSON object"},
        {"limit as text", R"({"format": 1, "download_limit": "5 MB/s"})", 0, "unusable download limit"},
        {"negative limit", R"({"format": 1, "download_limit": -5})", 0, "unusable download limit"},
        {"fractional limit", R"({"format": 1, "download_limit": 2.5})", 0, "unusable download limit"},
        {"absurd limit", R"({"format": 1, "download_limit": 18446744073709551615})", 0, "unusable download limit"},
        {"too large to be settings", std::string(70'000, ' ') + "{}", 0, "too large"},
    };
    // Each case overwrites the same file, so each read sees only that case's contents.
    for (const FileCase& fileCase : cases) {
        test::writeText(file, fileCase.contents);
        const auto [settings, warnings] = readLogged();
        EXPECT_EQ(settings.downloadLimit, fileCase.limit) << fileCase.name;
        if (std::string(fileCase.warning).empty()) {
            // If a warning does appear, the first one is printed with the case name.
            EXPECT_TRUE(warnings.empty()) << fileCase.name << ": " << (warnings.empty() ? "" : warnings[0]);
        } else {
            // ASSERT leaves the test on a count mismatch, so warnings[0] below is never read from
            // an empty vector.
            ASSERT_EQ(warnings.size(), 1u) << fileCase.name;
            EXPECT_NE(warnings[0].find(fileCase.warning), std::string::npos) << fileCase.name << ": " << warnings[0];
            // Every warning must carry the file's path, so the log shows which file was set aside.
            EXPECT_NE(warnings[0].find(file.string()), std::string::npos) << "names the file: " << warnings[0];
        }
    }
}

// 0 means Automatic; otherwise only whole numbers from 100 to 200 are kept. 99 and 201 lie one
// step outside, and like -150, 1.5 and "150%" they fall back to 0 with one warning.
TEST_F(PatcherSettingsTest, TheUiScaleIsAutomaticOrAPercentageInRange) {
    struct Case {
        const char* contents;
        int scale;
        bool warns;
    };
    // The first case has no ui_scale key at all: it reads as 0 and gives no warning.
    const Case cases[] = {
        {R"({"format": 1, "download_limit": 0})", 0, false},  // older files: Automatic
        {R"({"format": 1, "ui_scale": 0})", 0, false},
        {R"({"format": 1, "ui_scale": 150})", 150, false},
        {R"({"format": 1, "ui_scale": 100})", 100, false},
        {R"({"format": 1, "ui_scale": 200})", 200, false},
        {R"({"format": 1, "ui_scale": 99})", 0, true},
        {R"({"format": 1, "ui_scale": 201})", 0, true},
        {R"({"format": 1, "ui_scale": -150})", 0, true},
        {R"({"format": 1, "ui_scale": 1.5})", 0, true},
        {R"({"format": 1, "ui_scale": "150%"})", 0, true},
    };
    for (const Case& c : cases) {
        test::writeText(file, c.contents);
        const auto [settings, warnings] = readLogged();
        EXPECT_EQ(settings.uiScalePercent, c.scale) << c.contents;
        // Only the number of warnings is checked here, not their text.
        EXPECT_EQ(warnings.size(), c.warns ? 1u : 0u) << c.contents;
    }
    // Saved and read back beside the download limit.
    ASSERT_TRUE(writePatcherSettings(file, PatcherSettings{.downloadLimit = 2'000'000, .uiScalePercent = 175}));
    EXPECT_EQ(readPatcherSettings(file), (PatcherSettings{.downloadLimit = 2'000'000, .uiScalePercent = 175}));
}

// The directory is made at the settings path itself, so the read meets a folder and warns "not a
// regular file" rather than reporting bad JSON.
TEST_F(PatcherSettingsTest, AFolderInPlaceOfTheFileGivesTheDefaults) {
    fs::create_directories(file);
    const auto [settings, warnings] = readLogged();
    EXPECT_EQ(settings, PatcherSettings{});
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("not a regular file"), std::string::npos) << warnings[0];
}

// The QuenraPatcher folder does not exist yet, so the write has to create it before the file.
TEST_F(PatcherSettingsTest, SavingCreatesTheFolderAndReadsBack) {
    std::string error;
    ASSERT_TRUE(writePatcherSettings(file, PatcherSettings{.downloadLimit = 20'000'000}, &error)) << error;
    EXPECT_EQ(readPatcherSettings(file).downloadLimit, 20'000'000u);
    const auto document = nlohmann::json::parse(test::readText(file));
    EXPECT_EQ(document["format"], kPatcherSettingsFormat);
    EXPECT_EQ(document["download_limit"], 20'000'000u);
    // The folder's first entry is compared with the settings file, as a check that no staged copy
    // stays beside it after the write.
    EXPECT_EQ(fs::directory_iterator(file.parent_path())->path(), file) << "no staged copy is left";
}

// A newer patcher's file (format 7 with an extra "theme") is merged into: only download_limit
// changes.
TEST_F(PatcherSettingsTest, SavingKeepsWhatANewerPatcherWrote) {
    test::writeText(file, R"({"format": 7, "download_limit": 1000000, "theme": "amber"})");
    ASSERT_TRUE(writePatcherSettings(file, PatcherSettings{.downloadLimit = 0}));
    const auto document = nlohmann::json::parse(test::readText(file));
    // format stays 7 rather than dropping to kPatcherSettingsFormat.
    EXPECT_EQ(document["format"], 7) << "the newer patcher still reads its own file";
    EXPECT_EQ(document["theme"], "amber");
    EXPECT_EQ(document["download_limit"], 0u);
}

// A file that does not parse has nothing to keep, so the save writes new contents instead of
// failing.
TEST_F(PatcherSettingsTest, SavingOverABrokenFileReplacesIt) {
    test::writeText(file, "{ broken");
    ASSERT_TRUE(writePatcherSettings(file, PatcherSettings{.downloadLimit = 5'000'000}));
    EXPECT_EQ(readPatcherSettings(file).downloadLimit, 5'000'000u);
}

TEST_F(PatcherSettingsTest, AFailedSaveLeavesTheOldFileWhole) {
    test::writeText(file, R"({"format": 1, "download_limit": 2000000})");
    // The staged copy cannot be made: a folder holds its name.
    fs::create_directories(fs::path(file.string() + ".new"));
    // With the folder holding the ".new" name, staging fails: the save returns false, fills error,
    // and the old file still reads 2,000,000, since the existing file is only replaced once
    // staging succeeds.
    std::string error;
    EXPECT_FALSE(writePatcherSettings(file, PatcherSettings{.downloadLimit = 50'000'000}, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readPatcherSettings(file).downloadLimit, 2'000'000u);

    // A folder that cannot be created at all.
    const fs::path blocked = folder / "blocker" / "QuenraPatcher" / "settings.json";
    // A regular file named "blocker" means the parent folders of blocked cannot be created.
    test::writeText(folder / "blocker", "a file, not a folder");
    EXPECT_FALSE(writePatcherSettings(blocked, PatcherSettings{}, &error));
    // An empty path, the one patcherSettingsPath gives when no base is known, is refused too.
    EXPECT_FALSE(writePatcherSettings({}, PatcherSettings{}, &error));
}

}  // namespace
}  // namespace quenra::ui
