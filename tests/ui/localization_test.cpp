/*
 * Checks the localization layer: picking a language from a locale name, loading JSON tables with
 * English as fallback, formatting with arguments, and failing cleanly on bad input. It also checks
 * the shipped table against itself and the page. initLocalization replaces global tables, so each
 * test loads its own document first.
 */
#include "ui/localization.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/embedded_resources.h"

namespace quenra::ui {
namespace {

// Returns the shipped localization JSON as a string. If the resource is missing, it returns an
// empty string after a failed expectation.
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
    // Only the part before the first '_', '-', '.' or '@' counts, lowercased, and it must be two
    // or three ASCII letters. Anything else gives "en", including "C", "POSIX", "english" and
    // non-ASCII names.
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
        {"fil-PH", "fil"},
        {"de-DE", "de"},
        {"english", "en"},
    };
    for (const auto& [name, language] : cases) EXPECT_EQ(languageFromLocaleName(name), language) << name;
}

TEST(LocalizationTest, LanguageWithoutTableUsesEnglish) {
    std::string log;
    // The shipped document has no Swedish table, yet initialization still succeeds for 'sv' and
    // keys answer from English.
    ASSERT_TRUE(initCapturing(embeddedDocument(), "sv", log));
    EXPECT_NE(log.find("Localization initialized for 'sv'"), std::string::npos) << log;
    EXPECT_EQ(localize("checking_files"), "Checking files...");
    EXPECT_EQ(localize("no_updates"), "No updates needed!");
}

TEST(LocalizationTest, UnknownKeyAnswersItself) {
    std::string log;
    ASSERT_TRUE(initCapturing(embeddedDocument(), "fr", log));
    // An unknown key, even the empty one, returns itself. Known texts keep their {} placeholders
    // when read without arguments.
    EXPECT_EQ(localize("no_such_key"), "no_such_key");
    EXPECT_EQ(localize(""), "");
    EXPECT_EQ(localize("download_error_blocked"), "La mise à jour a échoué : fermez {} et redémarrez le patcher.");
    EXPECT_EQ(localize("config_save_error"), "Impossible d'enregistrer kolmar.cfg. Fermez le jeu et réessayez.");
}

TEST(LocalizationTest, FormattingThatDoesNotFitShowsTheTextUnformatted) {
    std::string log;
    ASSERT_TRUE(initCapturing(
        R"({"en": {"progress": "{} of {}", "bad_type": "{:d} files", "too_many": "{} {} {} {}"}, "de": {"progress": "{} von {}"}})",
        "de", log));

    EXPECT_EQ(localizeFormatted("progress", 3, 5), "3 von 5");
    // A placeholder that does not fit the argument, such as {:d} with a float, returns the text
    // unformatted. So do too few arguments.
    EXPECT_EQ(localizeFormatted("bad_type", 2.5f), "{:d} files");
    EXPECT_EQ(localizeFormatted("too_many", 1, 2), "{} {} {} {}");
    // 42.25 is exactly representable, so the tie rounds to even and prints 42.2.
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
    // Each failure must log an ERROR line with a thread tag and its reason. For the two syntax
    // errors the reason is the parser's own text, so only the prefix is matched.
    for (const auto& testCase : cases) {
        std::string log;
        EXPECT_FALSE(initCapturing(testCase.document, testCase.language, log)) << testCase.document;
        EXPECT_NE(log.find("[ERROR] [thread "), std::string::npos);
        EXPECT_NE(log.find("Localization initialization failed: " + testCase.message), std::string::npos)
            << testCase.document << "\n"
            << log;
        // Even tables read before the failing entry must have been dropped.
        EXPECT_EQ(localize("a"), "a") << "tables must be empty after a failure";
    }
}

TEST(LocalizationTest, MalformedTableOfAnotherLanguageDoesNotMatter) {
    std::string log;
    // Only English and the chosen language are validated, so the broken "de" entry does not stop
    // Spanish loading.
    EXPECT_TRUE(initCapturing(R"({"en": {"a": "x"}, "de": 5, "es": {"a": "y"}})", "es", log));
    EXPECT_EQ(localize("a"), "y");
}

// The shipped table: the languages and keys each defines, and every translation formats with the
// arguments the callers pass.
// The placeholders of a text ("{}", "{:.1f}"), sorted and without argument numbers: a translation
// may reorder them ("{1} ... {0}") but must use the same ones.
std::vector<std::string> placeholdersOf(const std::string& text) {
    // For example, "{1} of {0:.1f}" gives "" and ":.1f". An unclosed brace ends the scan.
    std::vector<std::string> found;
    for (std::size_t open = text.find('{'); open != std::string::npos; open = text.find('{', open + 1)) {
        const std::size_t close = text.find('}', open);
        if (close == std::string::npos) break;
        std::string placeholder = text.substr(open + 1, close - open - 1);
        placeholder.erase(0, placeholder.find_first_not_of("0123456789"));
        found.push_back(placeholder);
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST(LocalizationTest, EveryLanguageHasEveryKeyWithTheSamePlaceholders) {
    const auto document = nlohmann::json::parse(embeddedDocument());
    const std::set<std::string> languages = {"en", "fr", "es", "de", "it", "pl", "pt",
                                             "tr", "nl", "ru", "da", "cs", "hu"};
    // The document must hold exactly these 13 languages.
    ASSERT_EQ(document.size(), languages.size());
    const auto& english = document["en"];
    for (const std::string& code : languages) {
        ASSERT_TRUE(document.contains(code)) << code;
        const auto& table = document[code];
        // Every English key must be present and non-empty in each language, with the same
        // placeholders. The next loop rejects keys English lacks.
        for (const auto& [key, value] : english.items()) {
            ASSERT_TRUE(table.contains(key)) << code << " lacks " << key;
            const std::string text = table[key].get<std::string>();
            EXPECT_FALSE(text.empty()) << code << "." << key;
            EXPECT_EQ(placeholdersOf(text), placeholdersOf(value.get<std::string>())) << code << "." << key;
        }
        for (const auto& [key, value] : table.items()) {
            EXPECT_TRUE(english.contains(key)) << code << " has " << key << ", which English lacks";
        }
    }
}

TEST(LocalizationTest, EveryKeyThePageNamesIsInTheTable) {
    const auto page = findEmbeddedResource("resources/ui/main.html");
    ASSERT_TRUE(page.has_value());
    const std::string html(reinterpret_cast<const char*>(page->bytes.data()), page->bytes.size());
    const auto english = nlohmann::json::parse(embeddedDocument())["en"];
    const std::string marker = "data-text=\"";
    std::size_t keys = 0;
    // Each data-text attribute's value, up to the next quote, is a key.
    for (std::size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        const std::string key = html.substr(start, html.find('"', start) - start);
        EXPECT_TRUE(english.contains(key)) << key;
        ++keys;
    }
    // More than 30 keys guards against a scan that silently finds none.
    EXPECT_GT(keys, 30u);
}

TEST(LocalizationTest, TextsFormatWithTheCallersArguments) {
    ASSERT_TRUE(initLocalization(embeddedDocument(), "en"));
    EXPECT_EQ(localizeFormatted("downloading_files", 3, 5, "42.5"), "Downloading: 3 of 5 files (42.5%)");
    EXPECT_EQ(localizeFormatted("disk_space_short", "3.2 GB", "/home"), "Not enough disk space: 3.2 GB more needed on /home");
    ASSERT_TRUE(initLocalization(embeddedDocument(), "ru"));
    EXPECT_EQ(localizeFormatted("downloading_files", 3, 5, "42,5"), "Загрузка: 3 из 5 файлов (42,5%)");
    EXPECT_EQ(localizeOr("no_such_key", "fallback"), "fallback");
    EXPECT_EQ(findLocalized("no_such_key"), std::nullopt);
    // English is reloaded so later tests in the process do not inherit the Russian tables.
    ASSERT_TRUE(initLocalization(embeddedDocument(), "en"));
}

}  // namespace
}  // namespace quenra::ui
