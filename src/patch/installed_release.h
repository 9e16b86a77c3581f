#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "patch/manifest.h"

// The release a run left complete in the game folder: its name (the configuration's manifest), its
// version and every file with the size and modification time it had once installed. When the
// update server cannot be reached, a start whose cached configuration names this release and whose
// files all still look as recorded lets the player play it. A small JSON file in the temporary
// root, replaced atomically; written only by the download worker when a run has ended complete.
namespace quenra::patch {

struct InstalledFile {
    std::string localPath;  // generic UTF-8 text relative to the game folder
    std::uint64_t size = 0;
    std::int64_t modifiedNs = 0;
};

struct InstalledRelease {
    static constexpr const char* kFileName = "installed-release.json";
    static constexpr int kFormat = 1;

    std::string releaseName;  // the configuration's manifest object
    std::string version;      // the manifest's version
    std::string gameFolder;   // canonical, generic UTF-8
    std::vector<InstalledFile> files;

    // The record of `manifest`'s files as they are now in `gameRoot`; nothing when one is missing.
    static std::optional<InstalledRelease> capture(const Manifest& manifest, std::string releaseName,
                                                   const std::filesystem::path& gameRoot);
    bool write(const std::filesystem::path& file, std::string* error = nullptr) const;
    // Nothing when the file is absent, damaged or of another format (`error` says which but absent).
    static std::optional<InstalledRelease> read(const std::filesystem::path& file, std::string& error);

    // Whether this is `releaseName` in `gameRoot` and every file still has its recorded size and
    // time (a look at each, no reading). `why` names the first difference.
    bool stillInstalled(std::string_view releaseName, const std::filesystem::path& gameRoot, std::string& why) const;
};

}  // namespace quenra::patch
