#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "object_check.h"

// `quenra-cdn verify`: reads back every object that releases name, as a player would fetch it.
namespace quenra::cdn {

struct VerifyRequest {
    std::string release;  // a version or manifest name; empty: the live release
    bool all = false;     // every release of the history
};

struct VerifiedRelease {
    std::string version;
    std::string manifest;
    bool live = false;
    std::size_t files = 0;
    std::string manifestProblem;  // the manifest itself is missing, refused or not what was published
    std::vector<ObjectFault> faults;
    bool ok() const { return manifestProblem.empty() && faults.empty(); }
};

struct VerifyReport {
    std::vector<VerifiedRelease> releases;
    std::uint64_t bytesRead = 0;
    bool ok() const;
};

std::optional<VerifyReport> verifyReleases(const std::filesystem::path& cdnDir, const VerifyRequest& request,
                                           std::string& error);

}  // namespace quenra::cdn
