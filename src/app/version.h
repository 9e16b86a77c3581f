#pragma once

#include <string_view>

#include "build_config.h"

namespace quenra::app {

// The patcher's version text, e.g. "1.4.8".
inline constexpr std::string_view kPatcherVersion = build::kVersion;
// The main window's title, also searched for by a second instance.
inline constexpr std::string_view kWindowTitle = "Quenra Patcher";

}  // namespace quenra::app
