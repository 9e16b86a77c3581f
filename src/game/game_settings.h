#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The game client's own settings file "kolmar.cfg": the seven display and sound values the
// settings dialog edits. Reading is tolerant (defaults, clamping); writing rewrites only the
// seven managed lines, keeps every other line in place and replaces the file through a temporary
// file and a transient backup, with a direct overwrite as the last resort.
// Runs on the UI thread; nothing here logs (the caller reports results).
namespace quenra::game {

struct GameSettings {
    std::int32_t width = 1600;   // 800 to 16384 when read
    std::int32_t height = 1024;  // 600 to 16384 when read
    bool windowed = true;
    std::int32_t fontName = 0;  // 0 is the game's "Tahoma" face, 1 its "Arial" face
    bool bigFont = false;
    float musicVolume = 0.0f;      // 0.0 to 1.0
    std::int32_t voiceVolume = 1;  // sound effect volume in fifths, 0 to 5

    bool operator==(const GameSettings&) const = default;
};

struct SettingsWriteResult {
    bool saved = false;
    bool usedFallback = false;  // the direct overwrite was used
    std::string message;        // UTF-8; empty on a plain success
};

inline constexpr std::string_view kSettingsFileName = "kolmar.cfg";
inline constexpr std::string_view kBackupSuffix = ".quenra-backup";

// installDirectory / configWorkingDirectory (UTF-8, empty or a safe relative path) / "kolmar.cfg",
// made absolute when possible.
std::filesystem::path settingsFilePath(const std::filesystem::path& installDirectory,
                                       std::string_view configWorkingDirectory);

// The values of the file at `path`, starting from the defaults; nothing only when the file cannot
// be opened.
std::optional<GameSettings> readGameSettings(const std::filesystem::path& path);

// The values that a file holding `content` gives (defaults, clamping, last line of a key wins).
GameSettings parseGameSettings(std::string_view content);

// The content a save writes over `content`: the seven managed lines rewritten where they stand,
// missing ones appended, every other line kept as it is.
std::string mergeGameSettings(std::string_view content, const GameSettings& settings);

// Writes `settings` into the file at `path`, using `tempFolder` (tempRoot) for the temporary copy.
SettingsWriteResult writeGameSettings(const std::filesystem::path& path, const GameSettings& settings,
                                      const std::filesystem::path& tempFolder);

// tempFolder / "tmp_{:016x}" with the FNV-1a hash of the target's UTF-8 path: the same target
// always gets the same name, and the start-up clean-up of stale "tmp_" files removes leftovers.
// Thread-safe (calls are serialised).
std::filesystem::path settingsTempPath(const std::filesystem::path& target, const std::filesystem::path& tempFolder);

// Moves the finished `source` into place as `target`. With a non-empty `backup`, the old target is
// kept there while the replacement runs (and put back if it fails); a backup left by an interrupted
// earlier run is restored first when the target is missing. Answers whether `target` now holds the
// new content. A `source` on another file system is copied beside the target and renamed, so the
// target is never half-written.
bool atomicReplaceFile(const std::filesystem::path& source, const std::filesystem::path& target,
                       const std::filesystem::path& backup);

}  // namespace quenra::game
