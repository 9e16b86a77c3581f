/*
 * Reports the free bytes, the volume serial number and the volume root for a folder. It first
 * walks up to the nearest ancestor that exists, so a folder not yet created is measured on the
 * volume it would live on.
 */
#include <windows.h>

#include <cerrno>
#include <cwchar>
#include <string>

#include "platform/disk_space.h"
#include "platform/windows/long_path.h"

namespace quenra::platform {

std::optional<FileSystemSpace> fileSystemSpaceOf(const std::filesystem::path& folder, std::string* error) {
    std::filesystem::path existing = folder;
    std::error_code missing;
    // Stops at a root, whose parent path is itself, or at a relative path with no parent left. An
    // error from exists counts as missing.
    while (!std::filesystem::exists(existing, missing) && existing.has_parent_path() &&
           existing.parent_path() != existing) {
        existing = existing.parent_path();
    }
    // A folder's volume path is at most as long as the folder's own (long ones included).
    const std::wstring existingPath = windows::extendedLengthPath(existing);
    std::wstring volume(existingPath.size() + MAX_PATH + 1, L'\0');
    ULARGE_INTEGER available{};
    if (!GetVolumePathNameW(existingPath.c_str(), volume.data(), static_cast<DWORD>(volume.size())) ||
        !GetDiskFreeSpaceExW(existingPath.c_str(), &available, nullptr, nullptr)) {
        if (error) *error = "system error " + std::to_string(GetLastError());
        return std::nullopt;
    }
    // The buffer was sized with room to spare, so it is cut back to the terminating NUL the call
    // wrote.
    volume.resize(std::wcslen(volume.c_str()));
    DWORD serial = 0;
    // Its result is not checked: if the call fails, the serial stays 0.
    GetVolumeInformationW(volume.c_str(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    FileSystemSpace result;
    result.availableBytes = available.QuadPart;
    result.device = serial;
    result.mountPoint = std::filesystem::path(volume);
    return result;
}

bool isOutOfSpaceError(int errorNumber) { return errorNumber == ENOSPC; }

}  // namespace quenra::platform
