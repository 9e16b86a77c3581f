#include "platform/instance_lock.h"

#include <windows.h>

#include "platform/windows/same_user_security.h"

namespace quenra::platform {
namespace {

// "QuenraPatcher.SingleInstance.v1.lock" gives "Local\QuenraPatcher.SingleInstance.v1": the mutex
// lives in the logon session's namespace, so where the file would lie does not matter.
std::wstring mutexName(const std::filesystem::path& lockFile) { return L"Local\\" + lockFile.stem().native(); }

}  // namespace

InstanceLock::InstanceLock(std::filesystem::path lockFile) : lockFile_(std::move(lockFile)) {}

InstanceLock::~InstanceLock() { release(); }

InstanceLock::Result InstanceLock::acquire(std::chrono::milliseconds wait) {
    if (owned()) return Result::Acquired;
    if (!mutex_) {
        const std::wstring name = mutexName(lockFile_);
        if (lockFile_.stem().empty() || name.find(L'\\', 6) != std::wstring::npos) return Result::Failed;
        // With the default security an unelevated start could not open the mutex of an elevated
        // one, and would run unprotected beside it.
        windows::SameUserSecurity security;
        HANDLE mutex = ::CreateMutexW(security.attributes(), TRUE, name.c_str());
        if (!mutex) return Result::Failed;
        const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
        mutex_ = mutex;
        // Initial ownership is granted only to the creator; an existing mutex means another
        // instance holds or held it, which the caller sees as busy and may then wait for.
        if (!existed) {
            owned_ = true;
            return Result::Acquired;
        }
        return Result::Busy;
    }
    const auto milliseconds = wait.count() <= 0 ? 0 : wait.count() >= INFINITE ? INFINITE - 1 : wait.count();
    switch (::WaitForSingleObject(static_cast<HANDLE>(mutex_), static_cast<DWORD>(milliseconds))) {
        case WAIT_OBJECT_0:
        case WAIT_ABANDONED:  // the holder ended without releasing it: it has finished
            owned_ = true;
            return Result::Acquired;
        case WAIT_TIMEOUT:
            return Result::Busy;
        default:
            return Result::Failed;
    }
}

void InstanceLock::release() {
    if (!mutex_) return;
    if (owned_) ::ReleaseMutex(static_cast<HANDLE>(mutex_));
    ::CloseHandle(static_cast<HANDLE>(mutex_));
    mutex_ = nullptr;
    owned_ = false;
}

}  // namespace quenra::platform
