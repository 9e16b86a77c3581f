#pragma once

#include <string>
#include <vector>

namespace quenra::platform {

// The SDL renderers the patcher window tries first, in order, by SDL's names: the system's native
// accelerated one ("direct3d11" on Windows, "opengl" on Linux), then "software".
std::vector<std::string> preferredSdlRenderers();

}  // namespace quenra::platform
