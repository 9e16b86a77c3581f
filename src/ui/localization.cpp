/*
 * Loads the embedded translation document into two tables, the user's language and English, kept
 * in one function-local static. Lookups try the active table first, then English. initLocalization
 * clears all state before loading and fail clears it again, so a failed load leaves empty tables
 * and an empty language, and readers fall back to the key or the given English text. English is
 * required; a missing other language is accepted.
 */
#include "ui/localization.h"

#include <optional>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "diag/log.h"
#include "platform/user_locale.h"
#include "ui/embedded_resources.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

using Table = std::unordered_map<std::string, std::string>;
// Keeps the document's member order, so the first bad value named is the first in the file.
using OrderedJson = nlohmann::ordered_json;

constexpr std::string_view kDocumentPath = "resources/ui/localization.json";

// language is set only after a successful load; active stays empty when the language is English or
// absent from the document.
struct Tables {
    std::string language;
    Table active;
    Table english;
};

Tables& tables() {
    static Tables instance;
    return instance;
}

// Fills `table` from the member `code`. Nothing when it loaded; otherwise the failure's text,
// which is empty when the document simply has no such language.
std::optional<std::string> loadTable(const OrderedJson& document, const std::string& code, Table& table) {
    // A missing member gives an empty string rather than nothing, so the caller can tell "absent"
    // apart from both "loaded" and a malformed member.
    const auto member = document.find(code);
    if (member == document.end()) return std::string();
    if (!member->is_object()) return fmt::format("localization table '{}' is not an object", code);
    for (const auto& [key, value] : member->items()) {
        // A non-string value stops the load midway; the entries already added are cleared by fail.
        if (!value.is_string()) return fmt::format("localization value '{}.{}' is not a string", code, key);
        table.emplace(key, value.get<std::string>());
    }
    return std::nullopt;
}

bool fail(const std::string& message) {
    auto& state = tables();
    state.active.clear();
    state.english.clear();
    state.language.clear();
    diag::logError("Localization initialization failed: {}", message);
    return false;
}

}  // namespace

std::string languageFromLocaleName(std::string_view localeName) {
    // The language subtag: "de" of "de_AT.UTF-8", "fil" of "fil-PH" (a three-letter language is
    // not cut to another one's two letters).
    const std::string_view language = localeName.substr(0, localeName.find_first_of("_-.@"));
    // "C" and "POSIX" name no language, so they give English.
    if (language == "C" || language == "POSIX") return "en";
    // A subtag of one letter or of four or more, or one holding anything but ASCII letters, gives
    // "en"; upper case is lowered, so "DE_de" gives "de".
    if (language.size() < 2 || language.size() > 3) return "en";
    for (const char c : language) {
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return "en";
    }
    return util::asciiLower(language);
}

std::string userLanguage() {
    if (const auto name = platform::userLocaleName()) return languageFromLocaleName(*name);
    return "en";
}

bool initLocalization(std::string_view documentText, std::string_view language) {
    auto& state = tables();
    // Clearing first means no table from an earlier call survives this one, whether it succeeds or
    // not.
    state.active.clear();
    state.english.clear();
    state.language.clear();
    try {
        const OrderedJson document = OrderedJson::parse(documentText);
        if (!document.is_object()) return fail("localization root is not an object");

        const std::string code(language);
        // English must exist as an object and hold at least one entry; any failure there aborts
        // the load.
        if (const auto error = loadTable(document, "en", state.english)) {
            return fail(error->empty() ? "missing English fallback localization" : *error);
        }
        if (state.english.empty()) return fail("missing English fallback localization");
        if (code != "en") {
            const auto error = loadTable(document, code, state.active);
            // A missing language table is tolerated and lookups then use English, but a malformed
            // one aborts the whole load.
            if (error && !error->empty()) return fail(*error);
        }
        state.language = code;
        diag::logInfo("Localization initialized for '{}'", code);
        return true;
    } catch (const std::exception& error) {
        // Parse errors from nlohmann::json arrive as exceptions and end in the same cleared state.
        return fail(error.what());
    }
}

bool initLocalization() {
    const auto resource = findEmbeddedResource(kDocumentPath);
    if (!resource) return fail(fmt::format("{} is not embedded", kDocumentPath));
    // The embedded bytes are viewed as text in place, without a copy.
    const std::string_view document(reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size());
    return initLocalization(document, userLanguage());
}

const std::string& activeLanguage() { return tables().language; }

std::optional<std::string> findLocalized(std::string_view key) {
    const auto& state = tables();
    const std::string text(key);
    // Active table first, then English; both are empty before a successful initLocalization.
    if (const auto found = state.active.find(text); found != state.active.end()) return found->second;
    if (const auto found = state.english.find(text); found != state.english.end()) return found->second;
    return std::nullopt;
}

std::string localize(std::string_view key) { return findLocalized(key).value_or(std::string(key)); }

std::string localizeOr(std::string_view key, std::string_view english) {
    return findLocalized(key).value_or(std::string(english));
}

}  // namespace quenra::ui
