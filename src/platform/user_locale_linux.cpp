/*
 * Takes the locale from LC_ALL, LC_MESSAGES and LANG in that order, and opens web pages through
 * SDL.
 */
#include <SDL.h>

#include "platform/process_info.h"
#include "platform/user_locale.h"

namespace quenra::platform {

std::optional<std::string> userLocaleName() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (auto value = environmentVariable(variable)) return value;
    }
    return std::nullopt;
}

// SDL_OpenURL answers 0 on success.
bool openInBrowser(const std::string& url) { return SDL_OpenURL(url.c_str()) == 0; }

}  // namespace quenra::platform
