/*
 * Reports the renderer order SDL should try on Windows, and a one-line description of the graphics
 * system. The description joins two parts: the system version read from ntdll's RtlGetVersion, and
 * the primary display adapter found by walking EnumDisplayDevicesW.
 */
#include "platform/renderer_order.h"

#include <windows.h>

#include <fmt/format.h>

#include "platform/windows/wide_text.h"

namespace quenra::platform {
namespace {

using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);

// GetVersionEx answers what the manifest declares; RtlGetVersion answers the system itself.
std::string systemVersion() {
    OSVERSIONINFOW version{};
    version.dwOSVersionInfoSize = sizeof version;
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto getVersion =
        ntdll ? reinterpret_cast<RtlGetVersionFunction>(::GetProcAddress(ntdll, "RtlGetVersion")) : nullptr;
    // The answer is plain "Windows" when ntdll or its export is missing or the call returns a
    // nonzero status. Otherwise, for example, major 10, minor 0 and build 19045 give "Windows
    // 10.0.19045".
    if (!getVersion || getVersion(&version) != 0) return "Windows";
    return fmt::format("Windows {}.{}.{}", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
}

std::string primaryDisplayAdapter() {
    DISPLAY_DEVICEW device{};
    device.cb = sizeof device;
    for (DWORD index = 0; ::EnumDisplayDevicesW(nullptr, index, &device, 0); ++index) {
        if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
            return fmt::format("{} [{}]", windows::utf8FromWide(device.DeviceString).value_or("?"),
                               windows::utf8FromWide(device.DeviceID).value_or("?"));
        }
        // Each call expects cb to be set and the rest of the record zeroed, so the record is reset
        // before the next index.
        device = {};
        device.cb = sizeof device;
    }
    return "no primary display adapter";
}

}  // namespace

// Direct3D 11 comes first, and the software renderer is the fallback.
std::vector<std::string> preferredSdlRenderers() { return {"direct3d11", "software"}; }

// For example: "Windows 10.0.19045; <adapter name> [<device id>]".
std::string graphicsSystemIdentity() { return fmt::format("{}; {}", systemVersion(), primaryDisplayAdapter()); }

}  // namespace quenra::platform
