#include "platform/instance_lock.h"

#include "platform/paths.h"

// What both systems share: where the lock lives. On Windows only the file name counts (it names
// the mutex).
namespace quenra::platform {

std::filesystem::path InstanceLock::defaultLockFile(const std::filesystem::path& fallbackFolder) {
    const auto folder = userRuntimeDirectory().value_or(fallbackFolder);
    return folder / "QuenraPatcher.SingleInstance.v1.lock";
}

}  // namespace quenra::platform
