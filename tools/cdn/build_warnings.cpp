#include "build_warnings.h"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "patch/safe_path.h"
#include "remote/configuration.h"

namespace quenra::cdn {
namespace fs = std::filesystem;

std::vector<std::string> buildWarnings(const nlohmann::json& config, const std::vector<BuildFile>& files,
                                       const std::set<std::string>& publishedKeys) {
    std::vector<std::string> warnings;
    std::string executableKey;
    if (const std::optional<remote::GameLaunchInfo> launch = remote::readGameLaunchInfo(config)) {
        std::string directory = launch->workingDirectory;
        while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
            directory.pop_back();
        }
        const std::string joined = directory.empty() ? launch->executable : directory + "/" + launch->executable;
        const std::optional<fs::path> path = patch::pathFromNetworkText(joined);
        if (path) executableKey = patch::pathKey(path->lexically_normal());
        if (!path || publishedKeys.count(executableKey) == 0) {
            warnings.push_back(fmt::format("the configured game executable '{}' is not a file of this build", joined));
        }
    }
    constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const BuildFile& file : files) {
        std::error_code code;
        const fs::perms permissions = fs::status(file.source, code).permissions();
        if (!code && (permissions & kAnyExecute) != fs::perms::none &&
            patch::pathKey(file.relative.lexically_normal()) != executableKey) {
            warnings.push_back(
                fmt::format("'{}' is executable in the build, but players get it without the execute "
                            "bit (only the configured game executable gets one)",
                            file.publishedText));
        }
    }
    return warnings;
}

}  // namespace quenra::cdn
