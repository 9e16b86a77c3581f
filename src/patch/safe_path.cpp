#include "patch/safe_path.h"

#include <array>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/file_calls.h"
#include "util/text.h"

namespace quenra::patch {
namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isAsciiLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isForbiddenByte(unsigned char c) {
    switch (c) {
        case '<': case '>': case ':': case '"': case '|': case '?': case '*': return true;
        default: return c < 0x20;
    }
}

std::vector<std::string_view> splitComponents(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || isSeparator(text[i])) {
            pieces.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return pieces;
}

bool isSafeComponent(std::string_view component) {
    if (component.empty() || component == "." || component == "..") return false;
    for (char c : component) {
        if (isForbiddenByte(static_cast<unsigned char>(c))) return false;
    }
    const char last = component.back();
    if (last == ' ' || last == '.') return false;
    return !isReservedDeviceName(component);
}

// UTF-8 text of a path as this module compares it: '\' is a separator on every platform.
std::optional<std::string> separatorFolded(std::string text) {
    if (text.find('\0') != std::string::npos) return std::nullopt;
    for (char& c : text) {
        if (c == '\\') c = '/';
    }
    return text;
}

std::optional<std::string> separatorFoldedText(const std::filesystem::path& path) {
    std::optional<std::string> utf8 = util::utf8FromPath(path);
    if (!utf8) return std::nullopt;
    return separatorFolded(std::move(*utf8));
}

std::vector<std::string> componentsOf(const std::filesystem::path& absolute) {
    std::vector<std::string> parts;
    for (const auto& part : absolute) {
        const std::u8string text = part.u8string();
        if (text.empty()) continue;  // a trailing separator yields an empty last element
        parts.emplace_back(text.begin(), text.end());
    }
    return parts;
}

}  // namespace

bool isReservedDeviceName(std::string_view component) {
    static const std::array<std::string_view, 22> kReserved = {
        "CON",  "PRN",  "AUX",  "NUL",  "COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7",
        "COM8", "COM9", "LPT1", "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8", "LPT9"};
    while (!component.empty() && (component.back() == ' ' || component.back() == '.')) {
        component.remove_suffix(1);
    }
    if (const auto dot = component.find('.'); dot != std::string_view::npos) component = component.substr(0, dot);
    // Every reserved name has three or four letters and starts with one of five; most components
    // leave here, and every file of a game passes through this on each start.
    if (component.size() != 3 && component.size() != 4) return false;
    switch (component.front() | 0x20) {
        case 'a': case 'c': case 'l': case 'n': case 'p': break;
        default: return false;
    }
    for (auto name : kReserved) {
        if (util::equalsIgnoreAsciiCase(component, name)) return true;
    }
    return false;
}

bool isSafeManifestText(std::string_view text) {
    if (text.empty()) return false;
    if (isSeparator(text.front())) return false;
    if (text.find('\0') != std::string_view::npos) return false;
    if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') return false;
    for (auto piece : splitComponents(text)) {
        if (piece.empty() || piece == "." || piece == "..") return false;
    }
    return true;
}

namespace {

// isSafeRelativePath on the separator-folded text.
bool isSafeFoldedText(std::string_view text) {
    if (text.empty()) return false;
    // A drive prefix or a share/device prefix ("//server", "//?/") is a root name.
    if (text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == ':') return false;
    if (text.front() == '/') return false;
    // Accepting only paths already in normal form means every component must be a real name:
    // "a/./b", "a//b", "a/x/../b" and a trailing separator are all refused.
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('/', start);
        if (!isSafeComponent(text.substr(start, end - start))) return false;
        if (end == std::string_view::npos) return true;
        start = end + 1;
    }
}

void lowerAscii(std::string& text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
}

}  // namespace

bool isSafeRelativePath(const std::filesystem::path& path) {
    if (path.empty()) return false;
    const auto text = separatorFoldedText(path);
    return text && isSafeFoldedText(*text);
}

namespace {

std::optional<std::string> keyOfFolded(std::optional<std::string> text) {
    if (!text || !isSafeFoldedText(*text)) return std::nullopt;
    lowerAscii(*text);
    return text;
}

}  // namespace

std::optional<std::string> safePathKey(const std::filesystem::path& relative) {
    if (relative.empty()) return std::nullopt;
    return keyOfFolded(separatorFoldedText(relative));
}

std::optional<std::string> safeTextKey(std::string_view relative) {
    if (!util::isValidUtf8(relative)) return std::nullopt;
    return keyOfFolded(separatorFolded(std::string(relative)));
}

std::optional<std::filesystem::path> pathFromNetworkText(std::string_view text) {
    std::string folded(text);
    for (char& c : folded) {
        if (c == '\\') c = '/';
    }
    // Read as UTF-8 on every system (a narrow path on Windows would be read in the ANSI code page);
    // text that is not UTF-8 or holds NUL is refused there.
    return util::pathFromUtf8(folded);
}

std::optional<std::filesystem::path> resolveBelow(const std::filesystem::path& base,
                                                  const std::filesystem::path& relative) {
    try {
        if (!isSafeRelativePath(relative)) return std::nullopt;
        const auto relativeText = separatorFoldedText(relative);
        if (!relativeText) return std::nullopt;

        std::error_code error;
        const auto canonicalBase = platform::fsx::weakly_canonical(base, error);
        if (error || canonicalBase.empty()) return std::nullopt;
        const auto relativePath = util::pathFromUtf8(*relativeText);
        if (!relativePath) return std::nullopt;
        const auto target = platform::fsx::weakly_canonical(canonicalBase / *relativePath, error);
        if (error || target.empty()) return std::nullopt;

        const auto baseParts = componentsOf(canonicalBase);
        const auto targetParts = componentsOf(target);
        if (targetParts.size() <= baseParts.size()) return std::nullopt;
        for (std::size_t i = 0; i < baseParts.size(); ++i) {
            if (!util::equalsIgnoreAsciiCase(baseParts[i], targetParts[i])) return std::nullopt;
        }
        return target;
    } catch (...) {
        return std::nullopt;
    }
}

std::string pathKey(const std::filesystem::path& relative) {
    auto text = separatorFoldedText(relative);
    if (!text) return {};
    // Lowered in place: keys are built for every file of a large game on each start.
    lowerAscii(*text);
    return std::move(*text);
}

}  // namespace quenra::patch
