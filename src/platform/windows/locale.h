#pragma once

#include <string>
#include <string_view>

// The language the user reads Windows in.
namespace quenra::platform::windows {

// The full locale name of the user's first display language ("de-AT", "fil-PH", "sr-Latn-RS"), or of
// the regional format when Windows names no display language; "en" when neither gives a usable
// name. The name is kept whole: the localization layer picks the language out of it. Never throws.
std::string userLanguage();

// The rule behind userLanguage for one name as Windows wrote it (without its terminator): ASCII
// letters, digits and hyphens, starting with a letter, give the name unchanged; anything else
// (empty, other characters, text that is not valid UTF-16) gives an empty text.
std::string localeNameFromWindows(std::wstring_view name);

}  // namespace quenra::platform::windows
