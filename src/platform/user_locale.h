#pragma once

#include <optional>
#include <string>
#include <string_view>

// The user's language and the shell's way of opening web pages.
namespace quenra::platform {

// The user's locale name as the system gives it: the first non-empty of LC_ALL, LC_MESSAGES and LANG
// ("de_AT.UTF-8") on Linux, the locale name of the first display language ("fil-PH") on Windows; empty
// when the system gives none. The localization layer reduces it to a language code.
std::optional<std::string> userLocaleName();

// Opens `url` in the user's default browser; false when the system refuses. The caller checks that
// the text is an http(s) address first.
bool openInBrowser(const std::string& url);

}  // namespace quenra::platform
