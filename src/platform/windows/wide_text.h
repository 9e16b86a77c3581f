#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Strict UTF-8 <-> UTF-16 conversion for the Windows calls (the W functions). Text that is not
// well-formed (broken UTF-8, unpaired surrogates) answers an empty optional; nothing here throws.
namespace quenra::platform::windows {

std::optional<std::wstring> wideFromUtf8(std::string_view text);
std::optional<std::string> utf8FromWide(std::wstring_view text);

// The system's text for a Windows error number, without the trailing line break; "error {n}" when
// the system has none.
std::string windowsErrorText(std::uint32_t errorNumber);

}  // namespace quenra::platform::windows
