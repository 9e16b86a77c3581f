/*
 * Table tests for the configuration helpers, run on nlohmann::json values without any network.
 * validateConfiguration is checked from one fully populated document, each case changing one or
 * two fields; cases with two faults fix the order in which rules run, since only the first failing
 * rule's message comes back. Separate tables pin isSemanticVersion and checkRelativeValue, and the
 * read helpers are checked for sorting, defaults and their results on missing or wrongly typed
 * keys.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "remote/configuration.h"

namespace quenra::remote {
namespace {

using nlohmann::json;

// Fills every field the validator knows, optional ones included, so a case that changes one field
// tests only that field's rule.
json validDocument() {
    return json::parse(R"({
        "version": "1.4.8",
        "manifest_file": "manifest.json",
        "game": {"executable": "bin/game.exe", "arguments": "-fullscreen", "working_directory": "bin"},
        "slides": [{"path": "slides/a.png", "order": 2}, {"path": "slides/b.png", "order": 1, "url": "https://x", "caption": "B"}],
        "managed_folders": ["data", "/maps/"],
        "website_url": "https://quenra.example",
        "config_executable": "",
        "config_working_directory": "tools/"
    })");
}

// One parameter for ValidationRules; change edits the valid document in place before validation.
struct RuleCase {
    const char* name;
    std::function<void(json&)> change;
    const char* expectedError;  // nullptr: the document stays valid
};

class ValidationRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(ValidationRules, FirstFailingRuleNamesTheFault) {
    json document = validDocument();
    GetParam().change(document);
    // Preset to a non-empty value, so a failing case passes only if validation overwrites it with
    // the exact message.
    std::string error = "untouched";
    const bool valid = validateConfiguration(document, error);
    if (GetParam().expectedError) {
        EXPECT_FALSE(valid);
        EXPECT_EQ(error, GetParam().expectedError);
    } else {
        EXPECT_TRUE(valid) << error;
    }
}

// Messages are compared whole, not by prefix, so any change of wording in a rule breaks its case
// here.
const RuleCase kRuleCases[] = {
    {"Valid", [](json&) {}, nullptr},
    {"RootArray", [](json& d) { d = json::array({1}); }, "configuration root must be an object"},
    {"RootString", [](json& d) { d = "text"; }, "configuration root must be an object"},
    {"VersionMissing", [](json& d) { d.erase("version"); }, "missing or invalid semantic 'version'"},
    {"VersionEmpty", [](json& d) { d["version"] = ""; }, "missing or invalid semantic 'version'"},
    {"VersionNumber", [](json& d) { d["version"] = 1; }, "missing or invalid semantic 'version'"},
    {"VersionDoubleDot", [](json& d) { d["version"] = "1..4"; }, "missing or invalid semantic 'version'"},
    {"VersionLetter", [](json& d) { d["version"] = "v1.4.8"; }, "missing or invalid semantic 'version'"},
    {"ManifestMissing", [](json& d) { d.erase("manifest_file"); }, "missing or invalid 'manifest_file'"},
    {"ManifestEmpty", [](json& d) { d["manifest_file"] = ""; }, "missing or invalid 'manifest_file'"},
    {"ManifestNumber", [](json& d) { d["manifest_file"] = 3; }, "missing or invalid 'manifest_file'"},
    {"GameMissing", [](json& d) { d.erase("game"); }, "missing or invalid 'game.executable'"},
    {"GameString", [](json& d) { d["game"] = "game.exe"; }, "missing or invalid 'game.executable'"},
    {"ExecutableMissing", [](json& d) { d["game"].erase("executable"); }, "missing or invalid 'game.executable'"},
    {"ExecutableEmpty", [](json& d) { d["game"]["executable"] = ""; }, "missing or invalid 'game.executable'"},
    {"ArgumentsNumber", [](json& d) { d["game"]["arguments"] = 5; }, "game.'arguments' must be a string"},
    {"WorkingDirectoryBool", [](json& d) { d["game"]["working_directory"] = true; },
     "game.'working_directory' must be a string"},
    {"ArgumentsCheckedBeforeExecutablePath",
     [](json& d) {
         // Two faults at once: the non-string 'arguments' is reported before the escaping
         // executable path, so type checks inside 'game' run before path checks.
         d["game"]["arguments"] = json::array();
         d["game"]["executable"] = "../escape.exe";
     },
     "game.'arguments' must be a string"},
    {"ExecutableEscapes", [](json& d) { d["game"]["executable"] = "../game.exe"; },
     "'game.executable' must be a safe relative path"},
    {"ExecutableAbsolute", [](json& d) { d["game"]["executable"] = "/usr/bin/game"; },
     "'game.executable' must be a safe relative path"},
    {"ExecutableTrailingSlashNotStripped", [](json& d) { d["game"]["executable"] = "bin/"; },
     "'game.executable' must be a safe relative path"},
    {"WorkingDirectoryEmpty", [](json& d) { d["game"]["working_directory"] = ""; }, nullptr},
    {"WorkingDirectoryTrailingSlash", [](json& d) { d["game"]["working_directory"] = "bin/"; }, nullptr},
    {"WorkingDirectorySlash", [](json& d) { d["game"]["working_directory"] = "/"; },
     "'game.working_directory' must be empty or a safe relative path"},
    {"WorkingDirectoryDotDot", [](json& d) { d["game"]["working_directory"] = "bin/../.."; },
     "'game.working_directory' must be empty or a safe relative path"},
    {"SlidesObject", [](json& d) { d["slides"] = json::object(); }, "'slides' must be an array"},
    {"SlideNotObject", [](json& d) { d["slides"] = json::array({5}); }, "slides[0].path must be a non-empty string"},
    {"SlidePathMissing", [](json& d) { d["slides"][1].erase("path"); }, "slides[1].path must be a non-empty string"},
    {"SlidePathEmpty", [](json& d) { d["slides"][0]["path"] = ""; }, "slides[0].path must be a non-empty string"},
    {"SlidePathBeforeOrder",
     [](json& d) {
         // A non-string path and a missing order in the same slide; the path rule fires first.
         d["slides"][0]["path"] = 1;
         d["slides"][0].erase("order");
     },
     "slides[0].path must be a non-empty string"},
    {"SlideOrderMissing", [](json& d) { d["slides"][0].erase("order"); }, "slides[0].order must be an integer"},
    {"SlideOrderFraction", [](json& d) { d["slides"][0]["order"] = 1.5; }, "slides[0].order must be an integer"},
    {"SlideOrderText", [](json& d) { d["slides"][0]["order"] = "1"; }, "slides[0].order must be an integer"},
    {"SlideOrderTooLarge", [](json& d) { d["slides"][0]["order"] = 2147483648LL; },
     "slides[0].order is outside the supported range"},
    {"SlideOrderHugeUnsigned", [](json& d) { d["slides"][0]["order"] = 18446744073709551615ULL; },
     "slides[0].order is outside the supported range"},
    {"SlideOrderTooSmall", [](json& d) { d["slides"][1]["order"] = -2147483649LL; },
     "slides[1].order is outside the supported range"},
    {"SlideOrderLimits",
     [](json& d) {
         // The 32-bit signed limits themselves pass, while 2147483648, -2147483649 and the largest
         // unsigned 64-bit value fail in the cases above. The minimum is written as -2147483647 -
         // 1 because the literal 2147483648 does not fit in int.
         d["slides"][0]["order"] = 2147483647;
         d["slides"][1]["order"] = -2147483647 - 1;
     },
     nullptr},
    {"SlideUrlNumber", [](json& d) { d["slides"][0]["url"] = 5; }, "slides[0].'url' must be a string"},
    {"SlideCaptionNull", [](json& d) { d["slides"][1]["caption"] = nullptr; }, "slides[1].'caption' must be a string"},
    {"FoldersString", [](json& d) { d["managed_folders"] = "data"; }, "'managed_folders' must be an array"},
    {"FolderNumber", [](json& d) { d["managed_folders"][1] = 7; }, "managed_folders[1] must be a string"},
    {"FolderEmpty", [](json& d) { d["managed_folders"][0] = ""; },
     "managed_folders[0] must be a safe relative path (value \"\")"},
    {"FolderSlash", [](json& d) { d["managed_folders"][0] = "/"; },
     "managed_folders[0] must be a safe relative path (value \"/\")"},
    {"FolderEscapes", [](json& d) { d["managed_folders"][0] = "data/../.."; },
     "managed_folders[0] must be a safe relative path (value \"data/../..\")"},
    {"FolderValueWrittenAsJson", [](json& d) { d["managed_folders"][0] = "da\"ta\\.."; },
     R"(managed_folders[0] must be a safe relative path (value "da\"ta\\.."))"},
    {"FolderBetweenSlashes", [](json& d) { d["managed_folders"] = json::array({"/data/", "\\maps\\"}); }, nullptr},
    {"FolderBeforeTexts",
     [](json& d) {
         // An unsafe folder and a non-string 'website_url' together; folders are checked before
         // the text fields.
         d["managed_folders"][0] = "..";
         d["website_url"] = 1;
     },
     "managed_folders[0] must be a safe relative path (value \"..\")"},
    {"RightTextTitle", [](json& d) { d["right_text_title"] = 1; }, "'right_text_title' must be a string"},
    {"RightTextContent", [](json& d) { d["right_text_content"] = json::array(); },
     "'right_text_content' must be a string"},
    {"Discord", [](json& d) { d["social_discord_url"] = false; }, "'social_discord_url' must be a string"},
    {"Tiktok", [](json& d) { d["social_tiktok_url"] = 1; }, "'social_tiktok_url' must be a string"},
    {"Facebook", [](json& d) { d["social_facebook_url"] = 1; }, "'social_facebook_url' must be a string"},
    {"Instagram", [](json& d) { d["social_instagram_url"] = 1; }, "'social_instagram_url' must be a string"},
    {"Website", [](json& d) { d["website_url"] = nullptr; }, "'website_url' must be a string"},
    {"NewsApi", [](json& d) { d["news_api_url"] = 1; }, "'news_api_url' must be a string"},
    {"HeroBanner", [](json& d) { d["hero_banner_url"] = 1; }, "'hero_banner_url' must be a string"},
    {"HeroRevision", [](json& d) { d["hero_banner_revision"] = 3; }, "'hero_banner_revision' must be a string"},
    {"ConfigExecutableType", [](json& d) { d["config_executable"] = 1; }, "'config_executable' must be a string"},
    {"ConfigWorkingDirectoryType", [](json& d) { d["config_working_directory"] = 1; },
     "'config_working_directory' must be a string"},
    {"TextsInTableOrder",
     [](json& d) {
         // Both text fields are wrong and 'right_text_title' is reported; nlohmann::json sorts
         // object keys, which would put 'hero_banner_url' first, so the text keys are checked in a
         // fixed order of their own.
         d["hero_banner_url"] = 1;
         d["right_text_title"] = 1;
     },
     "'right_text_title' must be a string"},
    {"TypesBeforeConfigPaths",
     [](json& d) {
         // An escaping 'config_executable' and a non-string 'config_working_directory'; both type
         // checks run before either path check.
         d["config_executable"] = "../x";
         d["config_working_directory"] = 2;
     },
     "'config_working_directory' must be a string"},
    {"ConfigExecutableEscapes", [](json& d) { d["config_executable"] = "../setup.exe"; },
     "'config_executable' must be empty or a safe relative path"},
    {"ConfigExecutableTrailingSlash", [](json& d) { d["config_executable"] = "tools/"; },
     "'config_executable' must be empty or a safe relative path"},
    {"ConfigWorkingDirectorySlash", [](json& d) { d["config_working_directory"] = "/"; },
     "'config_working_directory' must be empty or a safe relative path"},
    {"ConfigWorkingDirectoryEmpty", [](json& d) { d["config_working_directory"] = ""; }, nullptr},
    {"ExtraKeysIgnored",
     [](json& d) {
         // Unknown keys at the root, inside 'game' and inside a slide, even with a null value, do
         // not affect validity.
         d["unknown"] = json::array({1, 2});
         d["game"]["extra"] = 5;
         d["slides"][0]["extra"] = nullptr;
     },
     nullptr},
};

// The case name becomes the test-name suffix, so names must stay unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Configuration, ValidationRules, ::testing::ValuesIn(kRuleCases),
                         [](const auto& info) { return std::string(info.param.name); });

// One to four dot-separated groups of digits, none empty, with no sign, letter or space; a single
// group of 32 nines passes and one of 33 fails.
TEST(SemanticVersionTest, AcceptsOneToFourDigitGroups) {
    struct Case {
        std::string text;
        bool expected;
    };
    const Case cases[] = {
        {"2", true},         {"1.4", true},      {"1.4.8", true},          {"1.4.8.0", true},
        {"1.4.8.0.1", false}, {"1..4", false},   {".1", false},            {"1.", false},
        {"a1.4", false},     {"1.4b", false},    {"", false},              {"1 .4", false},
        {"-1", false},       {std::string(32, '9'), true},                 {std::string(33, '9'), false},
    };
    for (const auto& c : cases) EXPECT_EQ(isSemanticVersion(c.text), c.expected) << c.text;
}

// allowEmpty decides whether '' passes; stripTrailing removes trailing slashes or backslashes
// before the check, so 'bin/' passes only with it. '/' fails even with both options on, so
// stripping it down to nothing does not count as empty.
TEST(CheckRelativeValueTest, OptionsDecideEmptyAndTrailingSeparators) {
    struct Case {
        std::string text;
        bool allowEmpty;
        bool stripTrailing;
        bool expected;
    };
    // 'bin\\\\' in source is bin followed by two backslashes, both stripped; the last two strings
    // carry an explicit length so the 0xff byte and the NUL stay in the value, and both are
    // refused.
    const Case cases[] = {
        {"", true, false, true},          {"", false, true, false},
        {"bin", false, false, true},      {"bin/", false, false, false},
        {"bin/", false, true, true},      {"bin\\\\", false, true, true},
        {"/", true, true, false},         {"bin/sub/game", false, false, true},
        {"bin\\game", false, false, true}, {"../bin", true, true, false},
        {"/etc", true, true, false},      {"C:\\game", true, true, false},
        {std::string("bi\xff", 3), true, true, false}, {std::string("bi\0n", 4), true, true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(checkRelativeValue(c.text, c.allowEmpty, c.stripTrailing), c.expected)
            << "'" << c.text << "' " << c.allowEmpty << c.stripTrailing;
    }
}

TEST(ConfigurationReadTest, SlidesSortedWithDefaults) {
    // readSlides sorts by 'order' ascending, so the slide listed second (order 1) comes first;
    // absent url and caption read as empty.
    const auto slides = readSlides(validDocument());
    ASSERT_EQ(slides.size(), 2u);
    EXPECT_EQ(slides[0].path, "slides/b.png");
    EXPECT_EQ(slides[0].order, 1);
    EXPECT_EQ(slides[0].url, "https://x");
    EXPECT_EQ(slides[0].caption, "B");
    EXPECT_EQ(slides[1].path, "slides/a.png");
    EXPECT_EQ(slides[1].url, "");
    EXPECT_EQ(slides[1].caption, "");
    // A missing or non-array 'slides' gives an empty list instead of an error.
    EXPECT_TRUE(readSlides(json::object()).empty());
    EXPECT_TRUE(readSlides(json{{"slides", "x"}}).empty());
}

TEST(ConfigurationReadTest, GameLaunchInfoAndItsAbsence) {
    const auto info = readGameLaunchInfo(validDocument());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->executable, "bin/game.exe");
    EXPECT_EQ(info->arguments, "-fullscreen");
    EXPECT_EQ(info->workingDirectory, "bin");

    // Only 'executable' is required; absent arguments and working directory read as empty.
    const auto bare = readGameLaunchInfo(json{{"game", {{"executable", "g"}}}});
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->arguments, "");
    EXPECT_EQ(bare->workingDirectory, "");

    // No 'game', a non-object 'game' or an empty executable each give no launch info.
    EXPECT_FALSE(readGameLaunchInfo(json::object()));
    EXPECT_FALSE(readGameLaunchInfo(json{{"game", "g"}}));
    EXPECT_FALSE(readGameLaunchInfo(json{{"game", {{"executable", ""}}}}));
}

TEST(ConfigurationReadTest, ManagedFoldersLoseOuterSeparators) {
    json document = validDocument();
    document["managed_folders"] = json::array({"/data/", "\\maps\\sub\\", "plain"});
    // Only the outer separators are removed; the inner backslash in 'maps\\sub' stays.
    EXPECT_EQ(readManagedFolders(document), (std::vector<std::string>{"data", "maps\\sub", "plain"}));
    EXPECT_TRUE(readManagedFolders(json::object()).empty());
    EXPECT_TRUE(readManagedFolders(json{{"managed_folders", 1}}).empty());
}

TEST(ConfigurationReadTest, StringOrVersionAndManifestName) {
    json document = validDocument();
    document["news_api_url"] = "";
    EXPECT_EQ(readStringOr(document, "website_url", "fallback"), "https://quenra.example");
    // An empty string counts as absent and yields the fallback, as do a missing key and a
    // non-string value.
    EXPECT_EQ(readStringOr(document, "news_api_url", "fallback"), "fallback");
    EXPECT_EQ(readStringOr(document, "missing", "fallback"), "fallback");
    EXPECT_EQ(readStringOr(json{{"x", 5}}, "x", "fallback"), "fallback");
    EXPECT_EQ(readRemoteVersion(document), "1.4.8");
    // A non-string version reads as empty rather than failing.
    EXPECT_EQ(readRemoteVersion(json{{"version", 2}}), "");
    EXPECT_EQ(readManifestName(document), "manifest.json");
    // An empty manifest name reads as absent.
    EXPECT_FALSE(readManifestName(json{{"manifest_file", ""}}));
}

}  // namespace
}  // namespace quenra::remote
