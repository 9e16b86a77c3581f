#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Compares an installed game folder with what a CDN folder publishes, with the patcher's own
// manifest loader and file validator: what the patcher would download there right now.
namespace quenra::cdn {

struct InstallReport {
    std::string manifestVersion;
    std::size_t files = 0;
    std::vector<std::string> missing;     // generic texts of the local paths
    std::vector<std::string> mismatched;
    std::vector<std::string> invalid;
    bool current() const { return missing.empty() && mismatched.empty() && invalid.empty(); }
};

std::optional<InstallReport> checkInstall(const std::filesystem::path& cdnDir, const std::filesystem::path& installDir,
                                          std::string& error);

}  // namespace quenra::cdn
