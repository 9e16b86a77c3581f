#include "platform/disk_space.h"

#include <windows.h>

#include <cerrno>
#include <string>


namespace quenra::platform {

std::optional<FileSystemSpace> fileSystemSpaceOf(const std::filesystem::path& folder, std::string* error) {
    std::filesystem::path existing = folder;
    std::error_code missing;
    while (!std::filesystem::exists(existing, missing) && existing.has_parent_path() &&
           existing.parent_path() != existing) {
        existing = existing.parent_path();
    }
    wchar_t volume[MAX_PATH + 1] = {};
    ULARGE_INTEGER available{};
    if (!GetVolumePathNameW(existing.c_str(), volume, MAX_PATH) ||
        !GetDiskFreeSpaceExW(existing.c_str(), &available, nullptr, nullptr)) {
        if (error) *error = "system error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    DWORD serial = 0;
    GetVolumeInformationW(volume, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    FileSystemSpace result;
    result.availableBytes = available.QuadPart;
    result.device = serial;
    result.mountPoint = std::filesystem::path(volume);
    return result;
}

bool isOutOfSpaceError(int errorNumber) { return errorNumber == ENOSPC; }

}  // namespace quenra::platform
