#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// One HTTPS GET into memory through the system's HTTP stack: here a libcurl transfer set up the way
// the desktop's own programs work (the desktop's proxy, the system trust store), separate from the
// program's other libcurl settings. First transport of every CDN document.
namespace quenra::platform {

// GETs `url` (UTF-8, https only) and answers true with the whole body (1 to `maxBytes` bytes), or
// false with one error text and an empty body. Redirects are followed except to plain HTTP. Times
// out after 15 s without a connection or 20 s without receiving a byte. Never throws; blocks the
// calling thread; needs libcurl's global initialisation; callable from several threads at once.
bool nativeHttpGet(std::string_view url, std::size_t maxBytes, std::string& body, std::string& error);

}  // namespace quenra::platform
