// Answers on the instance channel the way a running patcher does.
//   serve_instance_channel <channelFile> <shown|hidden> <readyEvent> <stopEvent>
// Sets the named ready event once the channel answers; after the stop event, its exit code is the
// number of raise requests it picked up (as the patcher's UI thread does each frame), 10 for bad
// arguments, 11 when the channel could not start.
#include <string>

#include <windows.h>
#include <shellapi.h>

#include "platform/instance_channel.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 5) return 10;
    quenra::platform::InstanceChannelServer server;
    if (!server.start(std::filesystem::path(arguments[1]))) return 11;
    server.setWindowVisible(std::wstring(arguments[2]) == L"shown");

    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3]);
    HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, arguments[4]);
    if (!ready || !stop) return 10;
    ::SetEvent(ready);
    int raises = 0;
    while (::WaitForSingleObject(stop, 20) == WAIT_TIMEOUT) {
        if (server.takeRaiseRequest()) ++raises;
    }
    if (server.takeRaiseRequest()) ++raises;
    server.stop();
    return raises;
}
