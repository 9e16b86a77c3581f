/*
 * Checks a parsed remote configuration document and reads typed values out of it.
 * validateConfiguration tests the root, "version" and "manifest_file" first, then the game,
 * slides, managed folders and optional texts in that order, stopping at the first broken rule and
 * leaving its text in `error`. Path values go through checkRelativeValue, which leaves the real
 * path test to patch::pathFromNetworkText and patch::isSafeRelativePath. The read functions expect
 * a validated document, but they still test each type before access and fall back to a default. No
 * state is shared between calls.
 */
#include "remote/configuration.h"

#include <algorithm>
#include <array>
#include <limits>

#include <fmt/format.h>

#include "patch/safe_path.h"

namespace quenra::remote {
namespace {

using nlohmann::json;

// Each of these keys is optional, but when present it must hold a string. The last two are also
// path-checked in validateOptionalTexts, after this type check, so the get_ref calls there only
// ever see strings.
constexpr std::array<std::string_view, 12> kOptionalStringKeys = {
    "right_text_title",     "right_text_content", "social_discord_url", "social_tiktok_url",
    "social_facebook_url",  "social_instagram_url", "website_url",      "news_api_url",
    "hero_banner_url",      "hero_banner_revision", "config_executable", "config_working_directory"};

// Both '/' and '\' count, so trimming treats either separator the same way.
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Answers null both for a non-object and for a missing key, so callers can chain lookups without a
// separate type test. The pointer refers into `object` and holds only while `object` is unchanged.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Takes member()'s result directly, so an absent key, a non-string and "" all answer false.
bool isNonEmptyString(const json* value) {
    return value && value->is_string() && !value->get_ref<const std::string&>().empty();
}

std::string mustBeString(std::string_view key) { return fmt::format("'{}' must be a string", key); }

// Compact JSON of a value for an error text. Replacing bad UTF-8 keeps this from throwing.
std::string compactJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// Callers pass only integers that already passed is_number_integer. Unsigned values are compared
// in uint64 so a large one cannot wrap: 3000000000 fails. Signed values must fit both bounds: -5
// passes.
bool isInt32(const json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    }
    const auto number = value.get<std::int64_t>();
    return number >= std::numeric_limits<std::int32_t>::min() && number <= std::numeric_limits<std::int32_t>::max();
}

// Order matters: the executable's presence and the types of the optional keys are checked before
// any path test, so the get_ref calls below only meet strings. The executable may not be empty and
// keeps trailing separators, while the working directory may be empty and has trailing separators
// dropped.
bool validateGame(const json& document, std::string& error) {
    const json* game = member(document, "game");
    if (!game || !game->is_object() || !isNonEmptyString(member(*game, "executable"))) {
        error = "missing or invalid 'game.executable'";
        return false;
    }
    for (std::string_view key : {"arguments", "working_directory"}) {
        const json* value = member(*game, key);
        if (value && !value->is_string()) {
            error = fmt::format("game.{}", mustBeString(key));
            return false;
        }
    }
    if (!checkRelativeValue((*game)["executable"].get_ref<const std::string&>(), false, false)) {
        error = "'game.executable' must be a safe relative path";
        return false;
    }
    if (const json* workingDirectory = member(*game, "working_directory");
        workingDirectory && !checkRelativeValue(workingDirectory->get_ref<const std::string&>(), true, true)) {
        error = "'game.working_directory' must be empty or a safe relative path";
        return false;
    }
    return true;
}

// "slides" is optional. Each element needs a non-empty string "path" and an integer "order" that
// fits int32, and "url" and "caption" must be strings when present. Errors name the index, e.g.
// "slides[2].order must be an integer".
bool validateSlides(const json& document, std::string& error) {
    const json* slides = member(document, "slides");
    if (!slides) return true;
    if (!slides->is_array()) {
        error = "'slides' must be an array";
        return false;
    }
    for (std::size_t i = 0; i < slides->size(); ++i) {
        const json& slide = (*slides)[i];
        if (!slide.is_object() || !isNonEmptyString(member(slide, "path"))) {
            error = fmt::format("slides[{}].path must be a non-empty string", i);
            return false;
        }
        const json* order = member(slide, "order");
        // is_number_integer accepts signed and unsigned numbers but not floats, so an order of 1.0
        // is refused.
        if (!order || !order->is_number_integer()) {
            error = fmt::format("slides[{}].order must be an integer", i);
            return false;
        }
        if (!isInt32(*order)) {
            error = fmt::format("slides[{}].order is outside the supported range", i);
            return false;
        }
        for (std::string_view key : {"url", "caption"}) {
            const json* value = member(slide, key);
            if (value && !value->is_string()) {
                error = fmt::format("slides[{}].{}", i, mustBeString(key));
                return false;
            }
        }
    }
    return true;
}

// Leading separators are stripped before the check, so "/mods" is tested as "mods". Trailing ones
// are left to checkRelativeValue. A value of only separators such as "/" becomes empty and is
// refused, because allowEmpty is false here.
bool validateManagedFolders(const json& document, std::string& error) {
    const json* folders = member(document, "managed_folders");
    if (!folders) return true;
    if (!folders->is_array()) {
        error = "'managed_folders' must be an array";
        return false;
    }
    for (std::size_t i = 0; i < folders->size(); ++i) {
        const json& folder = (*folders)[i];
        if (!folder.is_string()) {
            error = fmt::format("managed_folders[{}] must be a string", i);
            return false;
        }
        std::string_view text = folder.get_ref<const std::string&>();
        while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
        if (!checkRelativeValue(text, false, true)) {
            // The offending value is put into the message as compact JSON, quotes included.
            error = fmt::format("managed_folders[{}] must be a safe relative path (value {})", i, compactJson(folder));
            return false;
        }
    }
    return true;
}

// Here, unlike in game, an empty config_executable is accepted. Only config_working_directory has
// its trailing separators dropped before the path test.
bool validateOptionalTexts(const json& document, std::string& error) {
    for (std::string_view key : kOptionalStringKeys) {
        const json* value = member(document, key);
        if (value && !value->is_string()) {
            error = mustBeString(key);
            return false;
        }
    }
    if (const json* value = member(document, "config_executable");
        value && !checkRelativeValue(value->get_ref<const std::string&>(), true, false)) {
        error = "'config_executable' must be empty or a safe relative path";
        return false;
    }
    if (const json* value = member(document, "config_working_directory");
        value && !checkRelativeValue(value->get_ref<const std::string&>(), true, true)) {
        error = "'config_working_directory' must be empty or a safe relative path";
        return false;
    }
    return true;
}

// An absent key and a non-string value both give "".
std::string stringValue(const json& object, std::string_view key) {
    const json* value = member(object, key);
    return value && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// The && chain short-circuits, so `error` only ever holds the first failing rule. On success
// `error` is left as the caller passed it.
bool validateConfiguration(const json& document, std::string& error) {
    if (!document.is_object()) {
        error = "configuration root must be an object";
        return false;
    }
    const json* version = member(document, "version");
    // isNonEmptyString runs first, which guarantees `version` is non-null before it is
    // dereferenced.
    if (!isNonEmptyString(version) || !isSemanticVersion(version->get_ref<const std::string&>())) {
        error = "missing or invalid semantic 'version'";
        return false;
    }
    if (!isNonEmptyString(member(document, "manifest_file"))) {
        error = "missing or invalid 'manifest_file'";
        return false;
    }
    return validateGame(document, error) && validateSlides(document, error) &&
           validateManagedFolders(document, error) && validateOptionalTexts(document, error);
}

// Rejecting a leading, trailing or doubled dot keeps every group non-empty. "1.2.3" passes, "1..2"
// fails at the second dot, "1.2.3.4.5" fails at its fourth dot, and "v1" fails on 'v'.
bool isSemanticVersion(std::string_view text) {
    if (text.empty() || text.size() > 32 || text.front() == '.' || text.back() == '.') return false;
    int dots = 0;
    char previous = '\0';
    for (char c : text) {
        if (c == '.') {
            // Counting before comparing means the fourth dot is the one refused, which caps the
            // version at four groups.
            if (previous == '.' || ++dots > 3) return false;
        } else if (c < '0' || c > '9') {
            return false;
        }
        previous = c;
    }
    return true;
}

// Examples: ("", true, x) answers true; ("mods//", false, true) is tested as "mods"; ("/", true,
// true) is refused even though empty is allowed, because it only becomes empty after stripping.
bool checkRelativeValue(std::string_view text, bool allowEmpty, bool stripTrailing) {
    if (text.empty()) return allowEmpty;
    if (stripTrailing) {
        while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
        if (text.empty()) return false;
    }
    // When the text gives no path, the value is refused.
    const auto path = patch::pathFromNetworkText(text);
    return path && patch::isSafeRelativePath(*path);
}

// Entries that fail the validation rules are skipped rather than reported, then the rest are
// sorted by order.
std::vector<Slide> readSlides(const json& document) {
    std::vector<Slide> slides;
    const json* list = member(document, "slides");
    if (!list || !list->is_array()) return slides;
    for (const json& element : *list) {
        const json* order = member(element, "order");
        // Repeating the validation tests means an unvalidated document cannot make the get calls
        // below throw.
        if (!isNonEmptyString(member(element, "path")) || !order || !order->is_number_integer() || !isInt32(*order)) {
            continue;  // cannot happen on a validated document
        }
        slides.push_back({element["path"].get<std::string>(), order->get<std::int32_t>(), stringValue(element, "url"),
                          stringValue(element, "caption")});
    }
    std::sort(slides.begin(), slides.end(), [](const Slide& a, const Slide& b) { return a.order < b.order; });
    return slides;
}

// Only the executable is required. Arguments and working directory fall back to "" through
// stringValue.
std::optional<GameLaunchInfo> readGameLaunchInfo(const json& document) {
    const json* game = member(document, "game");
    if (!game || !game->is_object() || !isNonEmptyString(member(*game, "executable"))) return std::nullopt;
    return GameLaunchInfo{stringValue(*game, "executable"), stringValue(*game, "arguments"),
                          stringValue(*game, "working_directory")};
}

// Unlike validation, trailing separators are stripped here as well, so "/mods/" is stored as
// "mods". Non-string entries are skipped.
std::vector<std::string> readManagedFolders(const json& document) {
    std::vector<std::string> folders;
    const json* list = member(document, "managed_folders");
    if (!list || !list->is_array()) return folders;
    for (const json& element : *list) {
        if (!element.is_string()) continue;
        std::string_view text = element.get_ref<const std::string&>();
        while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
        while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
        folders.emplace_back(text);
    }
    return folders;
}

// An empty string counts as absent, so "" yields `fallback`.
std::string readStringOr(const json& document, std::string_view key, std::string_view fallback) {
    const json* value = member(document, key);
    return isNonEmptyString(value) ? value->get<std::string>() : std::string(fallback);
}

// An absent or non-string "version" both give "".
std::string readRemoteVersion(const json& document) { return stringValue(document, "version"); }

std::optional<std::string> readManifestName(const json& document) {
    const json* value = member(document, "manifest_file");
    if (!isNonEmptyString(value)) return std::nullopt;
    return value->get<std::string>();
}

}  // namespace quenra::remote
