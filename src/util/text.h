#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Text helpers shared by every subsystem: UTF-8 checks, path <-> UTF-8 conversion, ASCII folding.
namespace quenra::util {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool isValidUtf8(std::string_view text);

// Caret movement over UTF-8 text, by byte offset. The boundary before `position` is the start of
// the character that ends there (0 at the start); the boundary after it is the end of the character
// that starts there (the size at the end). Continuation bytes are skipped, so the answers stay on
// character starts whenever `position` does.
std::size_t previousUtf8Boundary(std::string_view text, std::size_t position);
std::size_t nextUtf8Boundary(std::string_view text, std::size_t position);

// The number of characters of UTF-8 text (the bytes that are not continuation bytes).
std::size_t utf8Length(std::string_view text);

// A filesystem path from UTF-8 text; empty optional when the text is not valid UTF-8 or holds NUL.
std::optional<std::filesystem::path> pathFromUtf8(std::string_view text);

// The UTF-8 text of a path (its native form); empty optional when it cannot be converted.
std::optional<std::string> utf8FromPath(const std::filesystem::path& path);

// The UTF-8 text of a path for messages and arguments: utf8FromPath, or the path's bytes as they are
// when they are not UTF-8 (a Linux name in another encoding), or empty when neither converts.
std::string pathText(const std::filesystem::path& path);

// The generic text of a path: UTF-8 with every '\' replaced by '/'. Empty when not convertible.
std::string genericText(const std::filesystem::path& path);

// ASCII letters A-Z folded to lower case; every other byte unchanged.
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// A decimal integer after trimming spaces, tabs, CR and LF: an optional "-" and one or more digits
// that fit 32 bits, nothing else ("+", inner blanks and other characters refuse).
std::optional<std::int32_t> parseDecimalInt32(std::string_view text);

// Escapes &, <, >, " and ' so that outside text never becomes markup.
std::string escapeMarkup(std::string_view text);

}  // namespace quenra::util
