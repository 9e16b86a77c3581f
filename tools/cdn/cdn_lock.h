#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace quenra::platform {
class InstanceLock;
}

// One command that writes a CDN folder (publish, rollback, prune) at a time. The lock is a file
// lock in the tool folder, so the system releases it when its holder ends in any way; beside it a
// holder file says who holds it, for the message of the one that is refused.
namespace quenra::cdn {

class CdnLock {
public:
    CdnLock();
    ~CdnLock();
    CdnLock(const CdnLock&) = delete;
    CdnLock& operator=(const CdnLock&) = delete;

    // Takes the lock of `cdnRoot` (an existing folder) for `command`; false with a message naming
    // the holder when another command holds it. Once held, removes what dead commands left:
    // staging folders in the tool folder and those of the older tool in the CDN folder.
    bool acquire(const std::filesystem::path& cdnRoot, std::string_view command, std::string& error);

private:
    std::unique_ptr<platform::InstanceLock> lock_;
    std::filesystem::path holderFile_;
};

// The tool folder of `cdnRoot`, and its staging folder.
std::filesystem::path toolFolderOf(const std::filesystem::path& cdnRoot);
std::filesystem::path stagingRootOf(const std::filesystem::path& cdnRoot);

}  // namespace quenra::cdn
