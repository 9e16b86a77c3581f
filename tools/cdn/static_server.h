#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// A small static HTTPS server for trying a CDN tree on one machine: GET and HEAD of regular files
// below one folder, with byte ranges and exact lengths; no directory listing, no path that leaves
// the folder (through ".." or through a link). It listens on loopback only; production uses any
// static HTTPS host or CDN.
namespace quenra::cdn {

struct ServeOptions {
    std::filesystem::path root;
    int port = 0;                        // 0: any free port
    std::filesystem::path certificateFile;  // PEM chain for 127.0.0.1
    std::filesystem::path privateKeyFile;   // PEM key of the certificate
    std::filesystem::path portFile;      // when set, receives the port once the server listens
};

// The regular file that a request path (decoded, beginning with "/") names below `root`
// (absolute, canonical); empty for anything else, including folders.
std::optional<std::filesystem::path> resolveRequestPath(const std::filesystem::path& root,
                                                        std::string_view requestPath);

// Serves until the process is ended. Answers false with `error` when the server cannot start.
bool runStaticServer(const ServeOptions& options, std::string& error);

}  // namespace quenra::cdn
