#pragma once

#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

// The interface texts that the patcher writes into its page at run time, from the translation
// table embedded as "resources/ui/localization.json". Initialised once on the UI thread before
// any reader exists; afterwards the tables are only read (no locks).
namespace quenra::ui {

// Parses the embedded table for the user's language. On failure logs
// ERROR "Localization initialization failed: {}", leaves both tables empty and answers false.
bool initLocalization();

// Same with a given document and language code (what the embedded table and userLanguage give).
bool initLocalization(std::string_view document, std::string_view language);

// The user's language as its two- or three-letter lower-case code, from the system's locale name
// (platform::userLocaleName: LC_ALL, LC_MESSAGES, LANG on Linux; the display language on Windows);
// "en" when none is set, for "C" and "POSIX", and for names that do not begin with such a code.
std::string userLanguage();

// The rule behind userLanguage for one locale name ("de_AT.UTF-8" gives "de").
std::string languageFromLocaleName(std::string_view localeName);

// The language chosen by the last successful initLocalization (empty before).
const std::string& activeLanguage();

// The text for `key` in the user's language, else in English, else `key` itself.
std::string localize(std::string_view key);

// The same, but nothing when neither table has `key` (before initLocalization, for instance).
std::optional<std::string> findLocalized(std::string_view key);

// The text for `key`, else `english` when no table has it (the text shown when the tables could
// not be read).
std::string localizeOr(std::string_view key, std::string_view english);

// `text` formatted with `args` ("{}", "{:.1f}" placeholders); the unformatted text when it is not a
// valid format for these arguments, so a faulty translation shows rather than failing.
template <typename... Args>
std::string formatOrPlain(std::string_view text, Args&&... args) {
    try {
        return fmt::format(fmt::runtime(text), std::forward<Args>(args)...);
    } catch (const std::exception&) {
        return std::string(text);
    }
}

// localize(key) formatted with `args` as formatOrPlain does.
template <typename... Args>
std::string localizeFormatted(std::string_view key, Args&&... args) {
    return formatOrPlain(localize(key), std::forward<Args>(args)...);
}

}  // namespace quenra::ui
