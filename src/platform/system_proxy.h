#pragma once

#include <optional>
#include <string>
#include <string_view>

// The proxy that the user's desktop prescribes, so that the program's own libcurl transfers go
// where the desktop's programs go.
namespace quenra::platform {

// The proxy for `url` (UTF-8) as "scheme://host:port" (credentials kept when configured), from the
// environment variables, the desktop settings, PAC or WPAD. Nothing when the request should go
// direct or when nothing could be found; the caller then leaves the choice to libcurl. Never
// throws; may block while a PAC script is fetched or evaluated; callable from any thread.
std::optional<std::string> proxyForUrl(std::string_view url);

}  // namespace quenra::platform
