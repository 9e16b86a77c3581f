// Installs the crash reporter with the log file named on its command line (message box off), then
// writes through a null pointer. Exit code 100 for bad use; otherwise Windows ends it with the
// access violation's code.
#include <windows.h>
#include <shellapi.h>

#include "platform/crash_reporter.h"
#include "platform/windows/crash_report.h"

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 2) return 100;
    quenra::platform::installCrashReporter(arguments[1]);
    quenra::platform::windows::setCrashMessageBoxShown(false);
    // No system error dialog or debugger either: the test waits for the process to end.
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 0;
}
