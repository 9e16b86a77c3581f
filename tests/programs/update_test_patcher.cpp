// Test helper: a stand-in patcher for the self-update tests. Every start appends one line to the
// file named by QUENRA_TEST_RECORD: its embedded version, then its arguments ("1.5.0.0 --updated").
//   --updated        QUENRA_TEST_UPDATED_ACTION: "acknowledge" (default) writes the startup
//                    acknowledgement and exits 0; "exit0" / "exit1" exit with that code without it.
//   --update-failed  exits 0.
//   (nothing)        updates itself like the patcher: checkAndApply with the current version
//                    QUENRA_TEST_CURRENT_VERSION (default 1.4.8) and QUENRA_TEST_REMOTE_VERSION,
//                    fetching "<QUENRA_TEST_CDN_BASE>/<object>" like the patcher, verifying with
//                    QUENRA_TEST_PUBLIC_KEY, the helper pausing QUENRA_TEST_HELPER_PAUSE seconds.
//                    Exits 0 when the helper was started, 10 + the outcome otherwise.
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "patch/asset_fetch.h"
#include "platform/executable_image.h"
#include "platform/paths.h"
#include "update/patcher_updater.h"

namespace {

std::string environmentOr(const char* name, std::string_view fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::string(value) : std::string(fallback);
}

void record(const std::string& line) {
    const std::string path = environmentOr("QUENRA_TEST_RECORD", "");
    if (path.empty()) {
        return;
    }
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        [[maybe_unused]] const ssize_t written = write(fd, line.data(), line.size());
        close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quenra;
    const std::filesystem::path self = platform::executablePath();
    const auto version = platform::readEmbeddedFileVersion(self);
    const std::string versionText =
        version ? fmt::format("{}.{}.{}.{}", (*version)[0], (*version)[1], (*version)[2], (*version)[3]) : "none";
    std::string line = versionText;
    for (int index = 1; index < argc; ++index) {
        line += ' ';
        line += argv[index];
    }
    record(line + "\n");

    const std::string_view first = argc > 1 ? argv[1] : "";
    if (first == "--updated") {
        const std::string action = environmentOr("QUENRA_TEST_UPDATED_ACTION", "acknowledge");
        if (action == "exit0") {
            return 0;
        }
        if (action == "exit1") {
            return 1;
        }
        return update::acknowledgeUpdatedStartup(self, versionText) ? 0 : 4;
    }
    if (first == "--update-failed") {
        return 0;
    }

    update::PatcherUpdaterSettings settings;
    settings.executablePath = self;
    settings.processId = static_cast<std::uint32_t>(getpid());
    const std::string cdnBase = environmentOr("QUENRA_TEST_CDN_BASE", "");
    settings.cdnUrlFor = [cdnBase](std::string_view object) { return fmt::format("{}/{}", cdnBase, object); };
    settings.fetch = [](const std::string& url, const std::filesystem::path& destination, std::stop_token stop,
                        std::int64_t budgetMs) {
        return patch::fetchAsset(url, destination, stop, budgetMs, update::kMaximumPatcherBytes);
    };
    settings.publicKeyHex = environmentOr("QUENRA_TEST_PUBLIC_KEY", "");
    settings.helperPauseSeconds = environmentOr("QUENRA_TEST_HELPER_PAUSE", "1");
    update::PatcherUpdater updater(std::move(settings));
    const update::UpdateOutcome outcome =
        updater.checkAndApply(environmentOr("QUENRA_TEST_CURRENT_VERSION", "1.4.8"),
                              environmentOr("QUENRA_TEST_REMOTE_VERSION", ""), std::stop_token{});
    return outcome == update::UpdateOutcome::HelperStarted ? 0 : 10 + static_cast<int>(outcome);
}
