#include "app/run_patcher.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "app/working_directories.h"
#include "diag/fatal.h"
#include "diag/log.h"
#include "platform/process_info.h"

namespace quenra::app {
namespace {

constexpr int kStaleTempFileHours = 24;

// Cleans libcurl up when the run ends, whichever way it ends.
class CurlGlobalScope {
public:
    CurlGlobalScope() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
    ~CurlGlobalScope() {
        if (result_ == CURLE_OK) curl_global_cleanup();
    }
    CurlGlobalScope(const CurlGlobalScope&) = delete;
    CurlGlobalScope& operator=(const CurlGlobalScope&) = delete;
    CURLcode result() const { return result_; }

private:
    CURLcode result_;
};

}  // namespace

int runPatcher(bool /*updated*/) {
    platform::setEnvironmentVariable("AWS_EC2_METADATA_DISABLED", "true");

    CurlGlobalScope curl;
    if (curl.result() != CURLE_OK) {
        return diag::showFatalError("Unable to initialize the network component.",
                                    fmt::format("curl_global_init failed: {}", curl_easy_strerror(curl.result())));
    }

    if (!establishWorkingDirectories()) {
        return diag::showFatalError("Unable to initialize the patcher's working directories.", "");
    }
    removeStaleTempFiles(kStaleTempFileHours);

    if (!isInstallDirectoryWritable()) {
        return diag::showFatalError("The game directory is not writable. Check its permissions or move the game.", "");
    }

    return 0;
}

}  // namespace quenra::app
