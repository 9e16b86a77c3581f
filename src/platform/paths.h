#pragma once

#include <filesystem>
#include <optional>

// Where things live on this system. Every answer is absolute or empty; nothing here throws.
namespace quenra::platform {

// Full path of the running executable; empty when the system cannot tell.
std::filesystem::path executablePath();

// Base of the patcher's private temporary folder (the caller appends "QuenraPatcher"):
// $XDG_CACHE_HOME, else $HOME/.cache (the system temporary directory on Windows). Empty when none
// is usable; the caller then makes a folder of its own in the shared system temporary directory.
std::optional<std::filesystem::path> userTemporaryBase();

// Base of the log folder (the caller appends "QuenraPatcher"): $XDG_STATE_HOME, else
// $HOME/.local/state. Empty when neither is usable; the caller then falls back further.
std::optional<std::filesystem::path> userStateBase();

// Base of the patcher's own settings (the caller appends "QuenraPatcher"): $XDG_CONFIG_HOME, else
// $HOME/.config (%LOCALAPPDATA% on Windows). Empty when neither is usable.
std::optional<std::filesystem::path> userConfigBase();

// The system temporary directory ($TMPDIR, else /tmp); empty when unusable.
std::optional<std::filesystem::path> systemTemporaryDirectory();

// Folder for per-session runtime files (lock, socket): $XDG_RUNTIME_DIR when usable, else empty.
std::optional<std::filesystem::path> userRuntimeDirectory();

}  // namespace quenra::platform
