#pragma once

#include <string>
#include <vector>

namespace quenra::platform {

// The SDL renderers the patcher window tries first, in order, by SDL's names: the system's native
// accelerated one ("direct3d11" on Windows, "opengl" on Linux), then "software".
std::vector<std::string> preferredSdlRenderers();

// Names the system and graphics hardware the renderers run on (the system's version, the primary
// display adapter where the system tells it), so that what failed on one does not count on another.
std::string graphicsSystemIdentity();

}  // namespace quenra::platform
