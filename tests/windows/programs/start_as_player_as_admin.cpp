// Starts a program the way the patcher starts the game, from a process that asks for administrator
// rights (see the .rc file), so it runs elevated:
//   start_as_player_as_admin <program> [arguments...]
// Exit code 0 when the start succeeded, 20 when this process is not elevated after all, 100 on bad
// use, else the failing call's error number.
#include <string>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "platform/elevation.h"
#include "platform/process_launch.h"
#include "platform/windows/wide_text.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count < 2) return 100;
    if (!quenra::platform::isProcessElevated()) return 20;
    std::vector<std::string> forwarded;
    for (int index = 2; index < count; ++index) {
        const auto utf8 = quenra::platform::windows::utf8FromWide(arguments[index]);
        if (!utf8) return 100;
        forwarded.push_back(*utf8);
    }
    quenra::platform::LaunchFailure failure;
    if (quenra::platform::startDetachedAsPlayer(arguments[1], forwarded, {}, &failure)) return 0;
    return failure.errorNumber != 0 ? failure.errorNumber : 101;
}
