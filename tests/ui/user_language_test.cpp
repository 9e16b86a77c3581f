// The user's language from the Linux locale variables (platform::userLocaleName), alone and through
// initLocalization; the Windows build takes it from the system locale instead, so these cases are
// Linux's own.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "ui/localization.h"

namespace quenra::ui {
namespace {

// Sets the three locale variables for one test and puts the old values back afterwards.
class LocaleEnvironment {
public:
    // Saves all three variables before changing any, recording unset ones as nullopt; a null
    // argument unsets a variable, while an empty string sets it empty.
    LocaleEnvironment(const char* all, const char* messages, const char* lang) {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
        }
        set("LC_ALL", all);
        set("LC_MESSAGES", messages);
        set("LANG", lang);
    }
    ~LocaleEnvironment() {
        // Puts each saved value back, or unsets the variable if it was unset before the test.
        for (const auto& [name, value] : saved_) set(name.c_str(), value ? value->c_str() : nullptr);
    }

private:
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    static void set(const char* name, const char* value) {
        if (value) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

TEST(LocalizationTest, FirstNonEmptyLocaleVariableWins) {
    {
        // Region and codeset are dropped, so it_IT.UTF-8 gives it.
        LocaleEnvironment environment("it_IT.UTF-8", "fr_FR", "de_DE");
        EXPECT_EQ(userLanguage(), "it");
    }
    {
        // An empty LC_ALL is skipped just like an unset one, so LC_MESSAGES decides.
        LocaleEnvironment environment("", "fr_FR", "de_DE");
        EXPECT_EQ(userLanguage(), "fr");
    }
    {
        LocaleEnvironment environment(nullptr, nullptr, "de_DE.UTF-8");
        EXPECT_EQ(userLanguage(), "de");
    }
    {
        // With none of the three variables set, the language falls back to English.
        LocaleEnvironment environment(nullptr, nullptr, nullptr);
        EXPECT_EQ(userLanguage(), "en");
    }
}

TEST(LocalizationTest, SpanishUserReadsSpanishAndMissingKeysFallBackToEnglish) {
    LocaleEnvironment environment(nullptr, nullptr, "es_ES.UTF-8");
    // Captures stderr around initLocalization, whose log line must carry the INFO level, a thread
    // tag and the chosen language.
    testing::internal::CaptureStderr();
    ASSERT_TRUE(initLocalization());
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_NE(log.find("[INFO] [thread "), std::string::npos);
    EXPECT_NE(log.find("Localization initialized for 'es'"), std::string::npos);
    EXPECT_EQ(activeLanguage(), "es");
    EXPECT_EQ(localize("checking_files"), "Comprobando archivos...");
    EXPECT_EQ(localize("config_resolution_invalid"), "Resolución no válida.");

    // This overload takes the table as JSON text plus a language; key b is missing under es, so it
    // comes from the en table.
    ASSERT_TRUE(initLocalization(R"({"en": {"a": "A", "b": "B"}, "es": {"a": "Á"}})", "es"));
    EXPECT_EQ(localize("a"), "Á");
    EXPECT_EQ(localize("b"), "B");
}

}  // namespace
}  // namespace quenra::ui
