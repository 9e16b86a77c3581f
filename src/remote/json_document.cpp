/*
 * Parses JSON behind a guard: a linear pre-scan measures array and object nesting, and the parser
 * only runs when the depth is within kMaxJsonNesting. Parser exceptions are turned into false plus
 * the parser's message.
 */
#include "remote/json_document.h"

#include <algorithm>

#include <fmt/format.h>

namespace quenra::remote {

// Bytes inside strings are skipped, and a backslash escapes the next byte, so `{"a":"\"[{"}` has
// depth 1. Closers with no matching opener are ignored, so "]]{" has depth 1.
std::size_t jsonNestingDepth(std::string_view text) {
    std::size_t depth = 0;
    std::size_t deepest = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
            continue;
        }
        if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

bool parseJsonDocument(std::string_view text, nlohmann::json& document, std::string& error) {
    if (const std::size_t depth = jsonNestingDepth(text); depth > kMaxJsonNesting) {
        error = fmt::format("JSON nesting is deeper than {} levels", kMaxJsonNesting);
        return false;
    }
    try {
        // The arguments are: no callback, exceptions on, comments not ignored, so a comment fails
        // the parse and lands in the catch below.
        document = nlohmann::json::parse(text, nullptr, true, false);
        return true;
    } catch (const nlohmann::json::exception& failure) {
        error = failure.what();
        return false;
    }
}

}  // namespace quenra::remote
