/*
 * Maps the platform's locale and browser calls onto the Windows helpers that answer them.
 */
#include "platform/user_locale.h"
#include "platform/windows/links.h"
#include "platform/windows/locale.h"

namespace quenra::platform {

std::optional<std::string> userLocaleName() { return windows::userLanguage(); }

bool openInBrowser(const std::string& url) { return windows::openUrlInBrowser(url); }

}  // namespace quenra::platform
