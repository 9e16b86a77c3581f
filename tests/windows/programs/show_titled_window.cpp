// Shows a top-level window with the given title until told to stop, like a running patcher.
//   show_titled_window <title> <shown|hidden|minimized> <readyEvent> <stopEvent>
// Sets the named ready event once the window is in the asked state; exit code 0 after the stop
// event, 2 for bad arguments, 3 when no window could be made.
#include <string>

#include <windows.h>
#include <shellapi.h>

namespace {

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return ::DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int main() {
    int count = 0;
    wchar_t** arguments = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!arguments || count != 5) return 2;
    const std::wstring mode = arguments[2];

    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = ::GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"QuenraTestWindow";
    if (!::RegisterClassW(&windowClass)) return 3;
    HWND window = ::CreateWindowExW(0, windowClass.lpszClassName, arguments[1], WS_OVERLAPPEDWINDOW, 10, 10, 320, 200,
                                    nullptr, nullptr, windowClass.hInstance, nullptr);
    if (!window) return 3;
    if (mode == L"shown") ::ShowWindow(window, SW_SHOWNORMAL);
    if (mode == L"minimized") ::ShowWindow(window, SW_SHOWMINIMIZED);

    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, arguments[3]);
    HANDLE stop = ::OpenEventW(SYNCHRONIZE, FALSE, arguments[4]);
    if (!ready || !stop) return 2;
    ::SetEvent(ready);
    // Keep answering messages: a second instance restores and raises this window from outside.
    while (::MsgWaitForMultipleObjects(1, &stop, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
        MSG message;
        while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    ::DestroyWindow(window);
    return 0;
}
