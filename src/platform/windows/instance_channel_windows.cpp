#include "platform/instance_channel.h"

#include <future>
#include <string>

#include <windows.h>

// The channel is a message-only window of the first instance, found by its class name (made from
// the channel's name), never by the title of the patcher's window, which carries the version. The
// second start asks it two questions by message; the answers come from the first instance's own
// state, so a window of another program with a similar title cannot be mistaken for the patcher.
namespace quenra::platform {
namespace {

constexpr UINT kAskVisible = WM_APP + 1;
constexpr UINT kAskRaise = WM_APP + 2;
constexpr UINT kAnswerTimeoutMs = 1000;

std::wstring channelClassName(const std::filesystem::path& channelFile) {
    return channelFile.stem().native() + L".Channel";
}

LRESULT CALLBACK channelProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* server = reinterpret_cast<InstanceChannelServer*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    switch (message) {
        case kAskVisible:
            return server && server->windowVisible() ? 1 : 0;
        case kAskRaise:
            if (!server || !server->windowVisible()) return 0;
            server->requestRaise();
            return 1;
        case WM_DESTROY:
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wParam, lParam);
    }
}

HWND findChannelWindow(const std::filesystem::path& channelFile) {
    if (channelFile.stem().empty()) return nullptr;
    return ::FindWindowExW(HWND_MESSAGE, nullptr, channelClassName(channelFile).c_str(), nullptr);
}

// One question, one answer; a first instance that does not answer in time counts as absent.
bool ask(const std::filesystem::path& channelFile, UINT question) {
    HWND window = findChannelWindow(channelFile);
    if (!window) return false;
    if (question == kAskRaise) {
        // Windows gives the foreground only to the process the user just started; this one passes
        // that right on, so the first instance may bring its window to the front itself.
        DWORD processId = 0;
        ::GetWindowThreadProcessId(window, &processId);
        if (processId != 0) ::AllowSetForegroundWindow(processId);
    }
    DWORD_PTR answer = 0;
    if (!::SendMessageTimeoutW(window, question, 0, 0, SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &answer)) {
        return false;
    }
    return answer == 1;
}

}  // namespace

std::filesystem::path instanceChannelFile(const std::filesystem::path& lockFile) {
    auto channelFile = lockFile;
    channelFile.replace_extension(".sock");
    return channelFile;
}

InstanceChannelServer::~InstanceChannelServer() { stop(); }

bool InstanceChannelServer::start(const std::filesystem::path& socketFile) {
    stop();
    socketFile_ = socketFile;
    if (socketFile.stem().empty()) return false;
    std::promise<HWND> created;
    auto window = created.get_future();
    thread_ = Thread([this, className = channelClassName(socketFile), &created] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = channelProcedure;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = className.c_str();
        if (!::RegisterClassExW(&windowClass) && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            created.set_value(nullptr);
            return;
        }
        HWND channel = ::CreateWindowExW(0, className.c_str(), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         windowClass.hInstance, nullptr);
        if (channel) {
            ::SetWindowLongPtrW(channel, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
            // A second start without elevation must still reach an elevated first instance, whose
            // window would otherwise not take messages from a lower integrity level.
            ::ChangeWindowMessageFilterEx(channel, kAskVisible, MSGFLT_ALLOW, nullptr);
            ::ChangeWindowMessageFilterEx(channel, kAskRaise, MSGFLT_ALLOW, nullptr);
        }
        created.set_value(channel);
        if (!channel) return;
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    });
    channelWindow_ = window.get();
    if (!channelWindow_) thread_.join();
    return channelWindow_ != nullptr;
}

void InstanceChannelServer::stop() {
    if (channelWindow_) ::PostMessageW(static_cast<HWND>(channelWindow_), WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    channelWindow_ = nullptr;
}

void InstanceChannelServer::serve() {}

bool requestRaiseOfExistingWindow(const std::filesystem::path& socketFile) { return ask(socketFile, kAskRaise); }

bool existingWindowIsVisible(const std::filesystem::path& socketFile) { return ask(socketFile, kAskVisible); }

}  // namespace quenra::platform
