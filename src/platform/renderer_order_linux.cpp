#include "platform/renderer_order.h"

namespace quenra::platform {

std::vector<std::string> preferredSdlRenderers() { return {"opengl", "software"}; }

}  // namespace quenra::platform
