#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "patch/manifest.h"

// Reading what a release names back from the CDN folder: an object must hold the size and XXH64
// that the manifest gives and the SHA-256 its name carries; a chunk index must describe that object.
// Nothing but reading the bytes finds an object damaged in place.
namespace quenra::cdn {

struct ObjectFault {
    std::string object;  // CDN name of the object (or index) at fault
    std::string path;    // the game file it holds
    std::string problem;
};

// What is wrong with the file `entry` names in the CDN folder; empty when nothing is.
std::string checkPublishedFile(const std::filesystem::path& cdnRoot, const patch::ManifestFile& entry);

// Checks `entries` on every core; each object is read once however many entries name it.
// Answers what is wrong with each entry (empty: nothing); `bytesRead` counts the bytes read.
std::vector<std::string> checkPublishedFiles(const std::filesystem::path& cdnRoot,
                                             const std::vector<const patch::ManifestFile*>& entries,
                                             std::uint64_t& bytesRead);

}  // namespace quenra::cdn
