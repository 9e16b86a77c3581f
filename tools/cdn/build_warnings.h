#pragma once

#include <nlohmann/json_fwd.hpp>
#include <set>
#include <string>
#include <vector>

#include "build_scan.h"

// What publish points out without refusing: things players will meet that the operator may not
// expect.
namespace quenra::cdn {

// A configured game executable that is not a file of the build; files that are executable in the
// build but reach players without the execute bit (the patcher gives it to the game executable only);
// relative paths longer than 200 characters as Windows counts them (one warning naming the longest).
// `publishedKeys` holds the path keys (patch::pathKey) of the build's files.
std::vector<std::string> buildWarnings(const nlohmann::json& config, const std::vector<BuildFile>& files,
                                       const std::set<std::string>& publishedKeys);

}  // namespace quenra::cdn
