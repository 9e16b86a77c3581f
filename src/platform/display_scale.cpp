/*
 * Parses the two Linux sources of a display scale from text: an Xft.dpi resource line, divided by
 * 96, and a GDK_SCALE value taken as a whole number. Both trim surrounding blanks first and reject
 * anything that is not wholly a number within range.
 */
#include "platform/display_scale.h"

#include <charconv>

namespace quenra::platform {
namespace {

constexpr float kBaseDotsPerInch = 96.0f;

// Strips leading spaces and tabs, and trailing spaces, tabs and carriage returns, so CRLF lines
// parse too.
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<float> scaleFromXResources(std::string_view resources) {
    constexpr std::string_view kName = "Xft.dpi:";
    while (!resources.empty()) {
        const auto end = resources.find('\n');
        const std::string_view line = resources.substr(0, end);
        resources = end == std::string_view::npos ? std::string_view() : resources.substr(end + 1);
        // Only the first Xft.dpi line counts; a bad value there answers nothing rather than trying
        // later lines.
        if (!line.starts_with(kName)) continue;
        const std::string_view value = trimmed(line.substr(kName.size()));
        float dotsPerInch = 0.0f;
        const auto [rest, error] = std::from_chars(value.data(), value.data() + value.size(), dotsPerInch);
        // Resource databases hold nonsense too; a scale outside 1/2..4 is not one a desktop sets.
        if (error != std::errc() || rest != value.data() + value.size()) return std::nullopt;
        // Accepts 48 to 384 dots per inch, e.g. 144 gives 1.5; the test is negated so that a
        // parsed NaN, which fails both comparisons, is rejected too.
        if (!(dotsPerInch >= kBaseDotsPerInch / 2 && dotsPerInch <= kBaseDotsPerInch * 4)) return std::nullopt;
        return dotsPerInch / kBaseDotsPerInch;
    }
    return std::nullopt;
}

std::optional<float> scaleFromGdkScale(const char* value) {
    if (!value) return std::nullopt;
    const std::string_view text = trimmed(value);
    int scale = 0;
    const auto [rest, error] = std::from_chars(text.data(), text.data() + text.size(), scale);
    // "2" gives 2.0; "1.5" or "2x" leave characters unparsed and fail, as do 0 and 5.
    if (error != std::errc() || rest != text.data() + text.size() || scale < 1 || scale > 4) return std::nullopt;
    return static_cast<float>(scale);
}

}  // namespace quenra::platform
