/*
 * Collects text helpers built on std::string_view: UTF-8 checking and stepping between code
 * points, conversion between UTF-8 text and std::filesystem::path, ASCII-only case handling,
 * strict decimal parsing and markup escaping. The path conversions build on isValidUtf8:
 * pathFromUtf8 and utf8FromPath refuse text that fails it. When that check fails, pathText falls
 * back to the native narrow form and genericText gives an empty string. The boundary and length
 * helpers assume valid UTF-8 and do no checking of their own.
 */
#include "util/text.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <type_traits>

namespace quenra::util {

bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::size_t i = 0;
    while (i < size) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        std::uint32_t codePoint = 0;
        // Leads 0xC0 and 0xC1 could only start an overlong two-byte form, and leads above 0xF4
        // only values past 0x10FFFF, so both fall to the false branch.
        if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid.
        if (size - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const unsigned char next = bytes[i + k];
            if ((next & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Overlong three- and four-byte forms, values past 0x10FFFF and surrogates fail: ED A0 80
        // assembles to 0xD800 and is rejected.
        if ((length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000) ||
            codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

namespace {

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

// Steps back over continuation bytes to the lead of the previous code point: in "aé" (61 C3 A9),
// position 3 gives 1.
std::size_t previousUtf8Boundary(std::string_view text, std::size_t position) {
    position = std::min(position, text.size());
    if (position == 0) return 0;
    --position;
    while (position > 0 && isContinuationByte(text[position])) --position;
    return position;
}

// From position 1 in the same text the step skips A9 and answers 3; at or past the end it answers
// the size.
std::size_t nextUtf8Boundary(std::string_view text, std::size_t position) {
    if (position >= text.size()) return text.size();
    ++position;
    while (position < text.size() && isContinuationByte(text[position])) ++position;
    return position;
}

// Counts lead bytes, which equals the number of code points only for valid UTF-8.
std::size_t utf8Length(std::string_view text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return !isContinuationByte(c); }));
}

std::optional<std::filesystem::path> pathFromUtf8(std::string_view text) {
    // An embedded NUL is refused, since system calls would end the path there.
    if (text.find('\0') != std::string_view::npos || !isValidUtf8(text)) return std::nullopt;
    // Through char8_t so the text is read as UTF-8 on every system, not in a locale's code page.
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

namespace {

// Copies a byte path's text as it is (the bytes u8string() would answer, in one copy instead of
// two); answers false for a wide path, which needs converting.
template <typename Char>
bool copyByteText(const std::basic_string<Char>& native, std::string& text) {
    if constexpr (std::is_same_v<Char, char>) {
        text = native;
        return true;
    } else {
        return false;
    }
}

}  // namespace

std::optional<std::string> utf8FromPath(const std::filesystem::path& path) {
    // Byte paths come back unchanged; wide (UTF-16) paths are converted, and an unpaired surrogate
    // either throws or yields bytes that the UTF-8 check refuses.
    std::string text;
    // A native string of char is copied as it is; a wchar_t native string takes the u8string
    // conversion.
    if (!copyByteText(path.native(), text)) {
        try {
            const std::u8string utf8 = path.u8string();
            text.assign(utf8.begin(), utf8.end());
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    if (!isValidUtf8(text)) return std::nullopt;
    return text;
}

std::string pathText(const std::filesystem::path& path) {
    // path.string() can throw when the path has no narrow form; the answer is then empty.
    if (auto text = utf8FromPath(path)) return std::move(*text);
    try {
        return path.string();
    } catch (const std::exception&) {
        return {};
    }
}

std::string genericText(const std::filesystem::path& path) {
    // Unlike pathText there is no fallback: a path that is not valid UTF-8 gives an empty text.
    // Backslashes become slashes on every system, even where they are ordinary name characters.
    auto text = utf8FromPath(path);
    if (!text) return {};
    for (char& c : *text) {
        if (c == '\\') c = '/';
    }
    return std::move(*text);
}

// Only ASCII letters change; bytes 0x80 and above are kept, so UTF-8 text stays valid.
std::string asciiLower(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
}

std::string asciiUpper(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::int32_t> parseDecimalInt32(std::string_view text) {
    auto isTrimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && isTrimmed(text.front())) text.remove_prefix(1);
    while (!text.empty() && isTrimmed(text.back())) text.remove_suffix(1);
    // Only a leading '-' is allowed: "+5" and "- 5" fail the digit test, while "2147483648" passes
    // it but from_chars reports it out of range.
    const std::size_t digitsStart = !text.empty() && text.front() == '-' ? 1 : 0;
    if (text.size() == digitsStart) return std::nullopt;
    for (std::size_t i = digitsStart; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
    }
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Escapes the five characters that markup treats specially; the single quote uses a numeric
// reference.
std::string escapeMarkup(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&': result += "&amp;"; break;
            case '<': result += "&lt;"; break;
            case '>': result += "&gt;"; break;
            case '"': result += "&quot;"; break;
            case '\'': result += "&#39;"; break;
            default: result += c;
        }
    }
    return result;
}

}  // namespace quenra::util
