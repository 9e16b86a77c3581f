#pragma once

#include <string>
#include <string_view>

// The language of the user's Windows locale.
namespace quenra::platform::windows {

// The two-letter language of the user's default locale name ("de-AT" gives "de", "pt-BR" gives
// "pt"), in lower case; "en" when the system gives no usable name. Never throws.
std::string userLanguage();

// The rule behind userLanguage for the `reportedLength` that GetUserDefaultLocaleName answered
// (which counts the terminator) and the characters it wrote: more than 2, and the first two
// characters converting strictly to exactly two UTF-8 bytes, give those bytes in lower case;
// anything else gives "en".
std::string languageFromLocaleName(std::wstring_view name, int reportedLength);

}  // namespace quenra::platform::windows
