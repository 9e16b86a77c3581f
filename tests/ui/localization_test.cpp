#include "ui/localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "ui/embedded_resources.h"

namespace quenra::ui {
namespace {

std::string embeddedDocument() {
    const auto resource = findEmbeddedResource("resources/ui/localization.json");
    EXPECT_TRUE(resource.has_value());
    if (!resource) return {};
    return {reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size()};
}

// Runs initLocalization with the log captured.
bool initCapturing(std::string_view document, std::string_view language, std::string& log) {
    testing::internal::CaptureStderr();
    const bool result = initLocalization(document, language);
    log = testing::internal::GetCapturedStderr();
    return result;
}

TEST(LocalizationTest, LanguageComesFromTheLocaleName) {
    const std::pair<std::string, std::string> cases[] = {
        {"de_AT.UTF-8", "de"},
        {"pt_BR", "pt"},
        {"es", "es"},
        {"FR_fr", "fr"},
        {"sv_SE.UTF-8@euro", "sv"},
        {"C", "en"},
        {"C.UTF-8", "en"},
        {"POSIX", "en"},
        {"x", "en"},
        {"", "en"},
        {"\xc3\xa9s_ES", "en"},
        {"e\xc3\xa9", "en"},
    };
    for (const auto& [name, language] : cases) EXPECT_EQ(languageFromLocaleName(name), language) << name;
}

TEST(LocalizationTest, LanguageWithoutTableUsesEnglish) {
    std::string log;
    ASSERT_TRUE(initCapturing(embeddedDocument(), "sv", log));
    EXPECT_NE(log.find("Localization initialized for 'sv'"), std::string::npos) << log;
    EXPECT_EQ(localize("checking_files"), "Checking files...");
    EXPECT_EQ(localize("no_updates"), "No updates needed!");
}

TEST(LocalizationTest, UnknownKeyAnswersItself) {
    std::string log;
    ASSERT_TRUE(initCapturing(embeddedDocument(), "fr", log));
    EXPECT_EQ(localize("no_such_key"), "no_such_key");
    EXPECT_EQ(localize(""), "");
    EXPECT_EQ(localize("download_error_blocked"), "La mise à jour a échoué : fermez {} et redémarrez le patcher.");
    EXPECT_EQ(localize("config_save_error"), "Unable to save kolmar.cfg. Close the game and try again.");
}

TEST(LocalizationTest, FormattingThatDoesNotFitShowsTheTextUnformatted) {
    std::string log;
    ASSERT_TRUE(initCapturing(
        R"({"en": {"progress": "{} of {}", "bad_type": "{:d} files", "too_many": "{} {} {} {}"}, "de": {"progress": "{} von {}"}})",
        "de", log));

    EXPECT_EQ(localizeFormatted("progress", 3, 5), "3 von 5");
    EXPECT_EQ(localizeFormatted("bad_type", 2.5f), "{:d} files");
    EXPECT_EQ(localizeFormatted("too_many", 1, 2), "{} {} {} {}");
    EXPECT_EQ(formatOrPlain("{:.1f}%", 42.25f), "42.2%");
    EXPECT_EQ(formatOrPlain("unclosed {", 1), "unclosed {");
}

TEST(LocalizationTest, MalformedDocumentsFailWithTheirReason) {
    struct Case {
        std::string document;
        std::string language;
        std::string message;  // empty: the JSON parser's own text
    };
    const Case cases[] = {
        {R"([])", "en", "localization root is not an object"},
        {R"("text")", "de", "localization root is not an object"},
        {R"({})", "en", "missing English fallback localization"},
        {R"({"en": {}})", "de", "missing English fallback localization"},
        {R"({"en": ["a"]})", "en", "localization table 'en' is not an object"},
        {R"({"en": {"a": "x", "b": 1, "c": null}})", "en", "localization value 'en.b' is not a string"},
        {R"({"en": {"a": "x"}, "es": 5})", "es", "localization table 'es' is not an object"},
        {R"({"en": {"a": "x"}, "es": {"z": "y", "b": true}})", "es", "localization value 'es.b' is not a string"},
        {R"({"en": {"a": "x"})", "en", ""},
        {"", "en", ""},
    };
    for (const auto& testCase : cases) {
        std::string log;
        EXPECT_FALSE(initCapturing(testCase.document, testCase.language, log)) << testCase.document;
        EXPECT_NE(log.find("[ERROR] [thread "), std::string::npos);
        EXPECT_NE(log.find("Localization initialization failed: " + testCase.message), std::string::npos)
            << testCase.document << "\n"
            << log;
        EXPECT_EQ(localize("a"), "a") << "tables must be empty after a failure";
    }
}

TEST(LocalizationTest, MalformedTableOfAnotherLanguageDoesNotMatter) {
    std::string log;
    EXPECT_TRUE(initCapturing(R"({"en": {"a": "x"}, "de": 5, "es": {"a": "y"}})", "es", log));
    EXPECT_EQ(localize("a"), "y");
}

// The shipped table: the languages and keys each defines, and every translation formats with the
// arguments the callers pass.
TEST(LocalizationTest, EmbeddedTableHasEveryLanguageAndFormatsWithTheCallersArguments) {
    const auto document = nlohmann::json::parse(embeddedDocument());
    // Every language also names the settings dialog's "Verify game files" button.
    std::set<std::string> six = {"checking_files",   "downloading_progress",  "download_complete", "no_updates",
                                 "downloading_file", "verification_complete", "verify_game_files"};
    // Every language also has the line under the progress bar: units, speed and time left.
    six.insert({"decimal_separator", "size_bytes", "size_kilobytes", "size_megabytes", "size_gigabytes",
                "size_terabytes", "transfer_amount", "transfer_rate", "time_left_minutes", "time_left_hours",
                "time_left_hours_minutes", "time_left_under_minute"});
    // ... and the pause button with its status.
    six.insert({"download_paused", "pause_download", "resume_download"});
    // ... and the disk-space message with its "Try again".
    six.insert({"disk_space_short", "try_again"});
    // What every language says before the page exists, about a refused release and offline play.
    six.insert({"connecting", "offline_installed", "release_refused_unsigned", "release_refused_channel",
                "release_refused_rollback", "release_refused_expired", "release_refused_unsigned_no_cache",
                "release_refused_channel_no_cache", "release_refused_rollback_no_cache",
                "release_refused_expired_no_cache"});
    std::set<std::string> eight = six;
    eight.insert({"download_error", "download_error_blocked"});
    std::set<std::string> eleven = eight;
    eleven.insert({"config_resolution_range_error", "config_resolution_invalid", "config_save_error",
                   "config_download_limit_invalid", "config_patcher_save_error"});

    const std::map<std::string, std::set<std::string>> expected = {
        {"en", eleven}, {"fr", eight}, {"es", six}, {"de", six}, {"it", six}, {"pl", six}, {"pt", six},
        {"tr", six},    {"nl", six},   {"ru", six}, {"da", six}, {"cs", six}, {"hu", six}};
    ASSERT_EQ(document.size(), expected.size());
    for (const auto& [code, keys] : expected) {
        ASSERT_TRUE(document.contains(code)) << code;
        std::set<std::string> present;
        for (const auto& [key, value] : document[code].items()) {
            present.insert(key);
            const std::string text = value.get<std::string>();
            std::string formatted = text;
            if (key == "downloading_progress") formatted = formatOrPlain(text, 3, 5, 42.5f, 1.5f, 10.0f);
            if (key == "downloading_file") formatted = formatOrPlain(text, "data.pak", 42.5f);
            if (key == "download_error_blocked") formatted = formatOrPlain(text, "kolmar, editor");
            if (key.rfind("size_", 0) == 0 || key == "transfer_rate") formatted = formatOrPlain(text, "1.5");
            if (key == "transfer_amount") formatted = formatOrPlain(text, "1 GB", "2 GB");
            if (key == "disk_space_short") {
                formatted = formatOrPlain(text, "3.2 GB", "/home");
                EXPECT_NE(formatted.find("3.2 GB"), std::string::npos) << code << ": " << formatted;
                EXPECT_NE(formatted.find("/home"), std::string::npos) << code << ": " << formatted;
            }
            if (key == "time_left_minutes" || key == "time_left_hours") formatted = formatOrPlain(text, 3);
            if (key == "time_left_hours_minutes") formatted = formatOrPlain(text, 2, 5);
            if (key == "offline_installed") {
                formatted = formatOrPlain(text, "1.0.3");
                EXPECT_NE(formatted.find("1.0.3"), std::string::npos) << code << ": " << formatted;
            }
            // The same placeholders as English: a translation that drops or adds one loses a figure.
            const std::string english = document["en"][key].get<std::string>();
            EXPECT_EQ(std::count(text.begin(), text.end(), '{'), std::count(english.begin(), english.end(), '{'))
                << code << "." << key;
            EXPECT_EQ(formatted.find('{'), std::string::npos) << code << "." << key << ": " << formatted;
        }
        EXPECT_EQ(present, keys) << code;
    }
    EXPECT_EQ(formatOrPlain(document["en"]["downloading_progress"].get<std::string>(), 3, 5, 42.5f, 1.5f, 10.0f),
              "Downloading: 3 of 5 files (42.5%) - 1.5/10.0 MB");
    EXPECT_EQ(formatOrPlain(document["ru"]["downloading_progress"].get<std::string>(), 3, 5, 42.5f, 1.5f, 10.0f),
              "Загрузка: 3 из 5 файлов (42.5%) - 1.5/10.0 МБ");
}

}  // namespace
}  // namespace quenra::ui
