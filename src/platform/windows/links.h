#pragma once

#include <string_view>

// Opening web pages in the user's default browser.
namespace quenra::platform::windows {

// Asks the shell to "open" `url` (UTF-8) in a normal window. False when the text is empty, is not
// valid UTF-8 or holds a NUL, or when the shell reports failure (a result of 32 or less). The
// caller checks that the text is an http(s) address first; this function opens whatever the shell
// associates with the text. Never throws.
bool openUrlInBrowser(std::string_view url);

}  // namespace quenra::platform::windows
