#pragma once

#include <system_error>

#include <curl/curl.h>

// What a final download or install failure means to the player: the category the card names in
// the player's language, while the technical text goes to the log and the detail line.
namespace quenra::patch {

enum class FailureKind {
    Other,
    NetworkUnreachable,  // no connection to the server, or it broke off
    ServerRefused,       // the server answered with an error (HTTP 4xx other than 404, 5xx)
    NotFoundOnServer,    // HTTP 404 or 410: the release names a file the server does not have
    DiskFull,
    FileInUse,           // another program holds the file, or the system refused to replace it
    VerificationFailed,  // the bytes arrived but are not the release's
};

// The category of a finished transfer that failed: libcurl's code and the HTTP status (0: none).
FailureKind failureKindOf(CURLcode code, long status);

// The category of a failed file operation during an install.
FailureKind failureKindOf(const std::error_code& error);

}  // namespace quenra::patch
