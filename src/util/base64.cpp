/*
 * Converts between bytes and standard padded Base64. Each group of up to three bytes becomes four
 * characters, and decoding accepts only the one text that encoding would produce.
 */
#include "util/base64.h"

#include <array>
#include <cstdint>

namespace quenra::util {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of kAlphabet; '=' and every other character give -1.
int sextetOf(char character) {
    if (character >= 'A' && character <= 'Z') return character - 'A';
    if (character >= 'a' && character <= 'z') return character - 'a' + 26;
    if (character >= '0' && character <= '9') return character - '0' + 52;
    if (character == '+') return 62;
    if (character == '/') return 63;
    return -1;
}

}  // namespace

std::string encodeBase64(std::span<const unsigned char> bytes) {
    std::string text;
    text.reserve((bytes.size() + 2) / 3 * 4);
    for (std::size_t index = 0; index < bytes.size(); index += 3) {
        const std::size_t left = bytes.size() - index;
        // left counts the bytes still unread. A missing second or third byte is taken as zero and
        // its characters become '=': the single byte 1 gives group 0x010000 and the text "AQ==".
        const std::uint32_t group = (std::uint32_t{bytes[index]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[index + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[index + 2]} : 0);
        text += kAlphabet[(group >> 18) & 63];
        text += kAlphabet[(group >> 12) & 63];
        text += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        text += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return text;
}

std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text) {
    // An empty text passes and decodes to an empty vector.
    if (text.size() % 4 != 0) return std::nullopt;
    std::vector<unsigned char> bytes;
    bytes.reserve(text.size() / 4 * 3);
    for (std::size_t index = 0; index < text.size(); index += 4) {
        const bool last = index + 4 == text.size();
        // Padding is read only in the last quartet, so an '=' anywhere else reaches sextetOf and
        // fails. So does "A===", whose second character is then decoded.
        const std::size_t padding = !last ? 0 : text[index + 3] != '=' ? 0 : text[index + 2] != '=' ? 1 : 2;
        std::array<int, 4> sextets{};
        for (std::size_t offset = 0; offset < 4 - padding; ++offset) {
            sextets[offset] = sextetOf(text[index + offset]);
            if (sextets[offset] < 0) return std::nullopt;
        }
        const std::uint32_t group = (std::uint32_t(sextets[0]) << 18) | (std::uint32_t(sextets[1]) << 12) |
                                    (std::uint32_t(sextets[2]) << 6) | std::uint32_t(sextets[3]);
        // Bits that padding leaves unused must be zero, or two texts would decode alike.
        if ((padding == 1 && (group & 0xFF) != 0) || (padding == 2 && (group & 0xFFFF) != 0)) return std::nullopt;
        // Padding 1 yields two bytes and padding 2 yields one.
        bytes.push_back(static_cast<unsigned char>(group >> 16));
        if (padding < 2) bytes.push_back(static_cast<unsigned char>(group >> 8));
        if (padding < 1) bytes.push_back(static_cast<unsigned char>(group));
    }
    return bytes;
}

}  // namespace quenra::util
