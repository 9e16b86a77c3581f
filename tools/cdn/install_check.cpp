/*
 * Checks an install folder against the release a CDN folder currently serves. It reads config.json
 * and validates it with the patcher's rules, then resolves the manifest_file it names to a path
 * below the CDN folder and builds the manifest from it. The canonical install folder is then run
 * through the patcher's file validator. Each step that fails ends with nullopt and a message in
 * error. Otherwise the report holds the manifest version, the file count, and sorted lists of
 * missing, mismatched and invalid local paths.
 */
#include "install_check.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "patch/file_validator.h"
#include "patch/manifest.h"
#include "patch/safe_path.h"
#include "remote/configuration.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

std::optional<nlohmann::json> readJson(const fs::path& file, std::string& error) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        error = fmt::format("cannot read '{}'", file.string());
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    // Parsed with exceptions turned off, so malformed text yields a discarded value that is
    // checked next instead of throwing.
    nlohmann::json document = nlohmann::json::parse(text.str(), nullptr, false);
    if (document.is_discarded()) {
        error = fmt::format("'{}' is not valid JSON", file.string());
        return std::nullopt;
    }
    return document;
}

// Sorted so the report's order does not depend on the order in which the validator lists the
// files.
std::vector<std::string> namesOf(const std::vector<patch::ManifestFile>& files) {
    std::vector<std::string> names;
    for (const patch::ManifestFile& file : files) names.push_back(util::genericText(file.localPath));
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<InstallReport> checkInstall(const fs::path& cdnDir, const fs::path& installDir, std::string& error) {
    const std::optional<nlohmann::json> config = readJson(cdnDir / "config.json", error);
    if (!config) {
        return std::nullopt;
    }
    std::string message;
    if (!remote::validateConfiguration(*config, message)) {
        error = "the CDN's configuration is refused: " + message;
        return std::nullopt;
    }
    // A missing manifest_file turns into empty text, so the same name check handles an absent
    // field and a bad name alike.
    const std::optional<fs::path> manifestName =
        patch::pathFromNetworkText(remote::readManifestName(*config).value_or(std::string()));
    const std::optional<fs::path> manifestPath =
        manifestName ? patch::resolveBelow(fs::absolute(cdnDir), *manifestName) : std::nullopt;
    const std::optional<nlohmann::json> document =
        manifestPath ? readJson(*manifestPath, error) : std::optional<nlohmann::json>();
    // No document arises in two ways: no path, where the message is set here, or a failed read or
    // parse, where readJson has already set the error.
    if (!document) {
        if (!manifestPath) error = "the configuration's manifest_file does not name a file in the CDN folder";
        return std::nullopt;
    }
    const std::optional<patch::Manifest> manifest = patch::buildManifest(*document, message);
    if (!manifest) {
        error = "the CDN's manifest is refused: " + message;
        return std::nullopt;
    }
    std::error_code code;
    // canonical fails for a folder that does not exist, so a wrong install path is reported here
    // rather than as every file missing.
    const fs::path root = fs::canonical(installDir, code);
    if (code) {
        error = fmt::format("cannot open the install folder '{}': {}", installDir.string(), code.message());
        return std::nullopt;
    }
    const patch::ValidationResult result = patch::FileValidator(root).validateAgainstManifestParallel(*manifest, {});
    InstallReport report;
    report.manifestVersion = manifest->version;
    // The count covers every manifest entry, current or not; the three lists hold only the files
    // that are not current.
    report.files = manifest->files.size();
    report.missing = namesOf(result.missing);
    report.mismatched = namesOf(result.mismatched);
    report.invalid = namesOf(result.invalid);
    return report;
}

}  // namespace quenra::cdn
