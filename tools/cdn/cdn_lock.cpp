/*
 * Keeps one writer at a time on a CDN folder. acquire creates the tool folder and tries the
 * platform lock without waiting. When it gets the lock, it writes a holder line and then clears
 * staging that earlier commands left behind. The destructor removes the holder file only while the
 * lock is still owned, so a command that was refused never deletes the line naming the real
 * holder.
 */
#include "cdn_lock.h"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <chrono>

#include "cdn_files.h"
#include "cdn_layout.h"
#include "platform/instance_lock.h"
#include "platform/process_info.h"

namespace quenra::cdn {
namespace fs = std::filesystem;

fs::path toolFolderOf(const fs::path& cdnRoot) { return cdnRoot / layout::kToolFolder; }

fs::path stagingRootOf(const fs::path& cdnRoot) { return toolFolderOf(cdnRoot) / layout::kStagingFolder; }

CdnLock::CdnLock() = default;

CdnLock::~CdnLock() {
    // lock_ stays null until acquire runs, hence the check before asking whether it is owned.
    if (lock_ && lock_->owned()) {
        std::error_code ignored;
        fs::remove(holderFile_, ignored);
    }
}

bool CdnLock::acquire(const fs::path& cdnRoot, std::string_view command, std::string& error) {
    const fs::path toolFolder = toolFolderOf(cdnRoot);
    std::error_code code;
    fs::create_directories(toolFolder, code);
    if (code) {
        error = fmt::format("cannot create '{}': {}", toolFolder.string(), code.message());
        return false;
    }
    holderFile_ = toolFolder / "holder";
    lock_ = std::make_unique<platform::InstanceLock>(toolFolder / "lock");
    // A zero wait makes a second command fail at once instead of queueing behind the first.
    switch (lock_->acquire(std::chrono::milliseconds(0))) {
        case platform::InstanceLock::Result::Acquired:
            break;
        case platform::InstanceLock::Result::Busy: {
            std::string ignored;
            // A holder file that is missing or unreadable falls back to a generic name, and the
            // trailing newline is cut so the message stays on one line.
            std::string holder = readSmallFile(holderFile_, ignored).value_or("another quenra-cdn command");
            while (!holder.empty() && holder.back() == '\n') holder.pop_back();
            error = fmt::format("the CDN folder is in use by {}; one publish, rollback or prune at a time", holder);
            return false;
        }
        case platform::InstanceLock::Result::Failed:
            error = fmt::format("cannot open the lock file '{}'", (toolFolder / "lock").string());
            return false;
    }
    const std::string holder =
        fmt::format("'{}' (process {}, since {:%Y-%m-%d %H:%M:%S} UTC)\n", command, platform::currentProcessId(),
                    fmt::gmtime(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now())));
    // The holder line is replaced in one step, so a refused command that reads it sees either the
    // old line or the new one, never part of one.
    if (!replaceTextFile(holderFile_, holder, error)) {
        return false;
    }

    // Whoever made these is gone: only the holder of the lock stages anything.
    fs::remove_all(stagingRootOf(cdnRoot), code);
    for (const auto& entry : fs::directory_iterator(cdnRoot, code)) {
        if (entry.path().filename().string().starts_with(layout::kLegacyStagingPrefix)) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
    return true;
}

}  // namespace quenra::cdn
