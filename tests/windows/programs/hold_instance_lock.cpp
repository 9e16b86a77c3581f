// Takes the instance lock of the lock file named on its command line, the way a patcher does.
//   hold_instance_lock try <lockFile>
//       one attempt; exit code 0 acquired, 1 busy, 2 failed.
//   hold_instance_lock hold <lockFile> <readyEvent> <stopEvent> release|abandon
//       acquires (waiting if needed), sets the named ready event, waits for the stop event, then
//       releases the lock or ends while still holding it. Exit code as above.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/instance_lock.h"

namespace {

int exitCodeOf(quenra::platform::InstanceLock::Result result) {
    using Result = quenra::platform::InstanceLock::Result;
    return result == Result::Acquired ? 0 : result == Result::Busy ? 1 : 2;
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 3) return 10;
    const std::wstring mode = arguments[1];
    quenra::platform::InstanceLock lock{std::filesystem::path(arguments[2])};

    if (mode == L"try" && count == 3) return exitCodeOf(lock.acquire(std::chrono::milliseconds(0)));
    if (mode != L"hold" || count != 6) return 10;

    auto result = lock.acquire(std::chrono::milliseconds(0));
    if (result == quenra::platform::InstanceLock::Result::Busy) result = lock.acquire(std::chrono::seconds(60));
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3]);
    HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, arguments[4]);
    if (!ready || !stop) return 11;
    ::SetEvent(ready);
    ::WaitForSingleObject(stop, INFINITE);
    if (std::wstring(arguments[5]) == L"release") {
        lock.release();
        return exitCodeOf(result);
    }
    // Ends without releasing: the system marks the mutex abandoned.
    ::ExitProcess(static_cast<UINT>(exitCodeOf(result)));
}
