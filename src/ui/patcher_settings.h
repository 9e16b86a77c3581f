#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

// The patcher's own settings, kept apart from the game client's settings file: a small JSON
// document in the user's configuration folder ("QuenraPatcher/settings.json" under
// $XDG_CONFIG_HOME, ~/.config or %LOCALAPPDATA%). Read once at start-up and by the settings
// dialog; written by the dialog. UI thread (or start-up) only.
//
//   {"format": 1, "download_limit": 2000000, "ui_scale": 150}
//
// "download_limit" is in bytes per second, 0 for none. "ui_scale" is the window's size in percent
// (100..200), 0 or absent to follow the desktop's scale. Keys this version does not know (a newer
// patcher's) are kept when the file is written again; a newer "format" is read for the keys known
// here, so going back to an older patcher keeps working.
namespace quenra::ui {

struct PatcherSettings {
    std::uint64_t downloadLimit = 0;  // bytes per second; 0: no limit
    int uiScalePercent = 0;           // 100..200; 0: the desktop's scale
    bool operator==(const PatcherSettings&) const = default;
};

// The format this version writes.
constexpr int kPatcherSettingsFormat = 1;

// `configBase` / "QuenraPatcher" / "settings.json"; empty without a base.
std::filesystem::path patcherSettingsPath(const std::optional<std::filesystem::path>& configBase);

// The settings in `file`. A missing file gives the defaults quietly; a file that cannot be read,
// is not a JSON object, or holds a value of the wrong kind gives the defaults for what is unusable
// and one WARN line that names the file and the reason.
PatcherSettings readPatcherSettings(const std::filesystem::path& file);

// Writes `settings` to `file` in one step (a new file beside it, flushed, then renamed over it),
// creating its folder, keeping the keys of a usable existing file that this version does not know.
// False with the reason in `error`; `file` then still holds its previous contents.
bool writePatcherSettings(const std::filesystem::path& file, const PatcherSettings& settings,
                          std::string* error = nullptr);

}  // namespace quenra::ui
