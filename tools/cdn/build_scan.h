#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Reading a game build folder the way the patcher will later see it: every regular file, named by
// a path that the patcher accepts. Nothing here writes anywhere.
namespace quenra::cdn {

struct BuildFile {
    std::filesystem::path relative;  // below the build folder, as found on disk
    std::filesystem::path source;    // what to read: the file itself, or the target of a link inside the build
    std::string publishedText;       // generic UTF-8 text of `relative` ("data/maps/a.map")
    std::uint64_t size = 0;          // at scan time; the copy decides the published size
};

// Every file of `root` (an existing folder), sorted by published text. Links to files inside the
// build are followed; links leading outside, links to folders, broken links, special files,
// unreadable files and names the patcher would refuse are reported, all of them, one per line
// of `error`, and the answer is false.
bool scanBuildFolder(const std::filesystem::path& root, std::vector<BuildFile>& files, std::string& error);

// Why the patcher would refuse `relative` as the local path of a published file; empty when it
// accepts it. Decided by the patcher's own rule (patch/safe_path.h); the text only explains.
std::string whyNameIsRefused(const std::filesystem::path& relative);

}  // namespace quenra::cdn
