/*
 * Converts between UTF-8 and UTF-16 with the Windows code-page calls and turns error numbers into
 * system text. Each conversion makes two calls: the first sizes the output, the second fills it.
 * Strict flags make malformed input fail instead of being replaced.
 */
#include "platform/windows/wide_text.h"

#include <climits>

#include <windows.h>

namespace quenra::platform::windows {

std::optional<std::wstring> wideFromUtf8(std::string_view text) {
    // Empty input is answered directly, since the Windows calls treat a zero length as an error.
    if (text.empty()) return std::wstring();
    // The calls take int lengths, so longer text cannot be passed to them.
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int inputLength = static_cast<int>(text.size());
    // An explicit length rather than -1, so no terminator is needed and embedded nulls are
    // converted as well.
    const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inputLength, nullptr, 0);
    if (length <= 0) return std::nullopt;
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), inputLength, wide.data(), length) != length) {
        return std::nullopt;
    }
    return wide;
}

std::optional<std::string> utf8FromWide(std::wstring_view text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(INT_MAX)) return std::nullopt;
    const int inputLength = static_cast<int>(text.size());
    const int length =
        ::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), inputLength, nullptr, 0, nullptr, nullptr);
    if (length <= 0) return std::nullopt;
    std::string utf8(static_cast<std::size_t>(length), '\0');
    if (::WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), inputLength, utf8.data(), length, nullptr,
                              nullptr) != length) {
        return std::nullopt;
    }
    return utf8;
}

std::string windowsErrorText(std::uint32_t errorNumber) {
    wchar_t* buffer = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        errorNumber, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide;
    if (length > 0 && buffer) wide.assign(buffer, length);
    if (buffer) ::LocalFree(buffer);
    // Strips trailing line breaks, spaces and full stops; for example, "Access is denied.\r\n"
    // becomes "Access is denied".
    while (!wide.empty() &&
           (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L' ' || wide.back() == L'.')) {
        wide.pop_back();
    }
    auto text = utf8FromWide(wide);
    // Also reached when FormatMessageW finds no text; for example, 12345 gives "error 12345".
    if (!text || text->empty()) return "error " + std::to_string(errorNumber);
    return *text;
}

}  // namespace quenra::platform::windows
