#pragma once

#include <optional>
#include <string>
#include <string_view>

// Parser of proxy lists in the Windows settings format: entries separated by ';', each either
// "scheme=host:port" or a bare "host:port". Pure text work; callable from any thread.
namespace quenra::remote {

// The proxy for HTTPS transfers as a URL libcurl accepts: the "https=" entry when it is not empty,
// else the last "http=" entry, else the first other entry taken whole. A result without "://" gets
// "http://" in front. Nothing for an empty list or when no entry gives a proxy.
std::optional<std::string> parseProxyList(std::string_view list);

}  // namespace quenra::remote
