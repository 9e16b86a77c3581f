/*
 * Collects warnings for a build about to be published, none of which stops the publish. It first
 * joins the configured working directory and executable and turns them into a patcher path key,
 * warning when no published file has that key. The same key then exempts the executable from the
 * execute-bit check over every scanned file, so this step must come first; without a launch entry
 * the key stays empty and no file is exempt. Last, it measures each published path in UTF-16 units
 * and sends one warning that counts the paths over the limit and names the longest.
 */
#include "build_warnings.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <nlohmann/json.hpp>

#include "patch/safe_path.h"
#include "remote/configuration.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

// Windows refuses paths of MAX_PATH (260) characters or more in most programs; the game folder's own
// path comes before each file's, so a long relative path fails on Windows while it installs on Linux.
constexpr std::size_t kLongestRelativePathForWindows = 200;

// Length in UTF-16 code units, as Windows counts a path: one per character, two beyond U+FFFF.
std::size_t windowsLength(std::string_view utf8) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx) as one unit, and adds a
    // second unit for a lead byte of 0xF0 or above, which starts a four-byte character beyond
    // U+FFFF. For example, "é" (C3 A9) counts 1, and a four-byte character (F0 ..) counts 2.
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;
        if (byte >= 0xF0) ++units;
    }
    return units;
}

}  // namespace

std::vector<std::string> buildWarnings(const nlohmann::json& config, const std::vector<BuildFile>& files,
                                       const std::set<std::string>& publishedKeys) {
    std::vector<std::string> warnings;
    std::string executableKey;
    if (const std::optional<remote::GameLaunchInfo> launch = remote::readGameLaunchInfo(config)) {
        std::string directory = launch->workingDirectory;
        // Trailing separators are trimmed so that "bin/" and "bin" both join as "bin/game", not
        // "bin//game".
        while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
            directory.pop_back();
        }
        const std::string joined = directory.empty() ? launch->executable : directory + "/" + launch->executable;
        // The executable text goes through the patcher's own parser and pathKey so it compares the
        // same way as publishedKeys; text the parser rejects leaves executableKey empty and always
        // warns.
        const std::optional<fs::path> path = patch::pathFromNetworkText(joined);
        if (path) executableKey = patch::pathKey(path->lexically_normal());
        if (!path || publishedKeys.count(executableKey) == 0) {
            warnings.push_back(fmt::format("the configured game executable '{}' is not a file of this build", joined));
        }
    }
    constexpr fs::perms kAnyExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    for (const BuildFile& file : files) {
        std::error_code code;
        // The status comes from the source, so a link inside the build is judged by its target's
        // bits; a file whose status cannot be read is skipped silently.
        const fs::perms permissions = fs::status(file.source, code).permissions();
        // The relative path is normalized before keying so it matches executableKey, which was
        // also built from a normalized path.
        if (!code && (permissions & kAnyExecute) != fs::perms::none &&
            patch::pathKey(file.relative.lexically_normal()) != executableKey) {
            warnings.push_back(
                fmt::format("'{}' is executable in the build, but players get it without the execute "
                            "bit (only the configured game executable gets one)",
                            file.publishedText));
        }
    }
    const BuildFile* longest = nullptr;
    std::size_t tooLong = 0;
    for (const BuildFile& file : files) {
        if (windowsLength(file.publishedText) <= kLongestRelativePathForWindows) continue;
        ++tooLong;
        // Only a strictly greater length replaces the current longest, so among equal lengths the
        // earliest file in `files` is named.
        if (!longest || windowsLength(file.publishedText) > windowsLength(longest->publishedText)) longest = &file;
    }
    if (longest) {
        warnings.push_back(fmt::format(
            "{} file path(s) are longer than {} characters (the longest, '{}', has {}); with the game folder's "
            "own path in front, Windows players may pass the 260-character limit of many programs",
            tooLong, kLongestRelativePathForWindows, longest->publishedText, windowsLength(longest->publishedText)));
    }
    return warnings;
}

}  // namespace quenra::cdn
