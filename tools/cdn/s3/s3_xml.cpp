/*
 * Pulls element text out of S3's XML replies by plain string search rather than a parser.
 * elementsOf finds each opening tag of a given name and slices the text up to its closing tag,
 * optionally passing the slice through decodeEntities. xmlElements and xmlBlocks differ only in
 * that decoding flag, so a caller can take a raw block and then read decoded fields from inside
 * it. xmlFirst keeps the first match, and xmlEscape goes the other way, for request bodies.
 */
#include "s3/s3_xml.h"

#include <charconv>

namespace quenra::cdn::s3 {
namespace {

// Decodes the five named entities and numeric ones. Any other name, such as "&nbsp;", is copied
// through unchanged, and a '&' with no later ';' is kept as a literal character.
std::string decodeEntities(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&') {
            out.push_back(text[i]);
            continue;
        }
        const std::size_t end = text.find(';', i);
        if (end == std::string_view::npos) {
            out.push_back('&');
            continue;
        }
        const std::string_view name = text.substr(i + 1, end - i - 1);
        if (name == "amp") out.push_back('&');
        else if (name == "lt") out.push_back('<');
        else if (name == "gt") out.push_back('>');
        else if (name == "quot") out.push_back('"');
        else if (name == "apos") out.push_back('\'');
        else if (name.starts_with('#')) {
            // "&#233;" leaves digits "233" read in base 10, and "&#xE9;" leaves "E9" read in base
            // 16. Both give code 233, which the two-byte branch writes as 0xC3 0xA9.
            const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
            unsigned code = 0;
            const std::string_view digits = name.substr(hex ? 2 : 1);
            std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
            // UTF-8 of the code point.
            if (code < 0x80) {
                out.push_back(static_cast<char>(code));
            } else if (code < 0x800) {
                out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else if (code < 0x10000) {
                out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            } else {
                out.push_back(static_cast<char>(0xF0 | (code >> 18)));
                out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
            }
        } else {
            out.append(text.substr(i, end - i + 1));
        }
        // Jumps to the ';' so that the loop's increment resumes on the character after the entity.
        i = end;
    }
    return out;
}

std::vector<std::string> elementsOf(std::string_view xml, std::string_view tag, bool decode) {
    std::vector<std::string> out;
    const std::string open = "<" + std::string(tag);
    const std::string close = "</" + std::string(tag) + ">";
    std::size_t at = 0;
    // Each search starts after the previous match, so matches come out in document order and never
    // overlap.
    while ((at = xml.find(open, at)) != std::string_view::npos) {
        const std::size_t nameEnd = at + open.size();
        // "<Key>" or "<Key attr=...>", not "<KeyMarker>"; "<Key/>" is an empty element.
        if (nameEnd >= xml.size() || (xml[nameEnd] != '>' && xml[nameEnd] != ' ' && xml[nameEnd] != '/')) {
            // Resumes just past the rejected name, so the longer tag is not looked at again from
            // the same position.
            at = nameEnd;
            continue;
        }
        const std::size_t contentStart = xml.find('>', nameEnd);
        if (contentStart == std::string_view::npos) break;
        // For "<Key/>" the '>' is preceded by '/', so an empty string is added and no closing tag
        // is searched for.
        if (xml[contentStart - 1] == '/') {
            out.emplace_back();
            at = contentStart + 1;
            continue;
        }
        const std::size_t contentEnd = xml.find(close, contentStart + 1);
        // An element with no closing tag ends the scan, and what was found before it is returned.
        if (contentEnd == std::string_view::npos) break;
        const std::string_view content = xml.substr(contentStart + 1, contentEnd - contentStart - 1);
        out.push_back(decode ? decodeEntities(content) : std::string(content));
        at = contentEnd + close.size();
    }
    return out;
}

}  // namespace

std::vector<std::string> xmlElements(std::string_view xml, std::string_view tag) { return elementsOf(xml, tag, true); }
std::vector<std::string> xmlBlocks(std::string_view xml, std::string_view tag) { return elementsOf(xml, tag, false); }

std::string xmlFirst(std::string_view xml, std::string_view tag) {
    auto all = xmlElements(xml, tag);
    // Moves the first match out of the local vector instead of copying it.
    return all.empty() ? std::string() : std::move(all.front());
}

std::string xmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

}  // namespace quenra::cdn::s3
