#pragma once

#include <filesystem>

#include <windows.h>

namespace quenra::platform::windows {

// Full path of a loaded module (null: the running executable), read with a buffer that starts at
// 512 UTF-16 units and doubles up to 32,768; empty when the system cannot tell or it does not fit.
std::filesystem::path moduleFilePath(HMODULE module);

}  // namespace quenra::platform::windows
