#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "patch/safe_path.h"

namespace quenra::game {

// A relative path from the configuration (UTF-8, '\' or '/' as separators, trailing separators
// allowed), mapped to a local path; nothing unless it passes the safe relative path rule, so it
// can never lead outside the folder it is appended to.
inline std::optional<std::filesystem::path> configRelativePath(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
    auto path = patch::pathFromNetworkText(text);
    if (!path || !patch::isSafeRelativePath(*path)) return std::nullopt;
    return path;
}

}  // namespace quenra::game
