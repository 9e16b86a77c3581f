#include "platform/instance_channel.h"

#include <windows.h>

// On Windows a second instance needs no channel: it finds the first one's top-level window by its
// title and brings it forward itself. The answering side therefore has nothing to serve.
namespace quenra::platform {
namespace {

constexpr const wchar_t* kPatcherWindowTitle = L"Quenra Patcher";

HWND visiblePatcherWindow() {
    HWND window = ::FindWindowW(nullptr, kPatcherWindowTitle);
    if (!window || !::IsWindowVisible(window)) return nullptr;
    return window;
}

}  // namespace

std::filesystem::path instanceChannelFile(const std::filesystem::path& lockFile) {
    auto channelFile = lockFile;
    channelFile.replace_extension(".sock");
    return channelFile;
}

InstanceChannelServer::~InstanceChannelServer() { stop(); }

bool InstanceChannelServer::start(const std::filesystem::path& socketFile) {
    socketFile_ = socketFile;
    return true;
}

void InstanceChannelServer::stop() {}

void InstanceChannelServer::serve() {}

bool requestRaiseOfExistingWindow(const std::filesystem::path&) {
    HWND window = visiblePatcherWindow();
    if (!window) return false;
    if (::IsIconic(window)) ::ShowWindow(window, SW_RESTORE);
    ::ShowWindow(window, SW_SHOW);
    // Windows may refuse the foreground to a process that is not in front; the window is restored
    // and shown either way, and its taskbar button flashes instead.
    ::SetForegroundWindow(window);
    return true;
}

bool existingWindowIsVisible(const std::filesystem::path&) { return visiblePatcherWindow() != nullptr; }

}  // namespace quenra::platform
