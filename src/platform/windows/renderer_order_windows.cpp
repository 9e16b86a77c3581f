#include "platform/renderer_order.h"

namespace quenra::platform {

std::vector<std::string> preferredSdlRenderers() { return {"direct3d11", "software"}; }

}  // namespace quenra::platform
