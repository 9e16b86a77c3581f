/*
 * Maps a failure to the category the player sees. An HTTP status decides first, then libcurl's
 * code. A file operation's error code splits into a full disk, a file another program holds, or
 * anything else.
 */
#include "patch/failure_kind.h"

namespace quenra::patch {

FailureKind failureKindOf(CURLcode code, long status) {
    // The status is checked before the code, so a 404 or 410 is NotFoundOnServer whatever libcurl
    // reports. Any other status of 400 or above, 5xx included, counts as ServerRefused.
    if (status == 404 || status == 410) return FailureKind::NotFoundOnServer;
    if (status >= 400) return FailureKind::ServerRefused;
    switch (code) {
        case CURLE_OK:
            return FailureKind::Other;
        case CURLE_WRITE_ERROR:
            return FailureKind::Other;  // the engine's own write path, which reports disks itself
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FailureKind::ServerRefused;
        // Every other libcurl code counts as a network failure, including codes not listed here.
        default:
            return FailureKind::NetworkUnreachable;
    }
}

FailureKind failureKindOf(const std::error_code& error) {
    if (error == std::errc::no_space_on_device || error == std::errc::file_too_large) return FailureKind::DiskFull;
    if (error == std::errc::device_or_resource_busy || error == std::errc::text_file_busy ||
        error == std::errc::permission_denied || error == std::errc::operation_not_permitted) {
        return FailureKind::FileInUse;
    }
    return FailureKind::Other;
}

}  // namespace quenra::patch
