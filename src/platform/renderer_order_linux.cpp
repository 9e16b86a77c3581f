#include "platform/renderer_order.h"

#include <sys/utsname.h>

#include <fmt/format.h>

namespace quenra::platform {

std::vector<std::string> preferredSdlRenderers() { return {"opengl", "software"}; }

// The kernel carries the graphics drivers here; SDL's video driver (x11, wayland) is added by the
// caller, which knows it once video is up.
std::string graphicsSystemIdentity() {
    utsname system{};
    if (::uname(&system) != 0) return "Linux";
    return fmt::format("{} {} {}", system.sysname, system.release, system.machine);
}

}  // namespace quenra::platform
