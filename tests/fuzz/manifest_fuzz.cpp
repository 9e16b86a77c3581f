// The manifest from the CDN: every entry of an accepted manifest must name a file below the game
// folder, once, with a hash that can be checked.
#include <set>
#include <string>

#include "fuzz_support.h"
#include "patch/manifest.h"
#include "patch/safe_path.h"
#include "remote/json_document.h"

using namespace quenra;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json document;
    std::string error;
    // Text that is not JSON is skipped without a check; only refusals by buildManifest must name
    // their reason.
    if (!remote::parseJsonDocument(fuzz::asText(data, size), document, error)) return 0;
    const auto manifest = patch::buildManifest(document, error);
    if (!manifest) {
        fuzz::require(!error.empty(), "a refused manifest names why");
        return 0;
    }
    fuzz::require(!manifest->files.empty(), "an accepted manifest lists files");
    const std::filesystem::path root = "/game root";
    std::set<std::string> keys;
    for (const auto& file : manifest->files) {
        fuzz::require(patch::isSafeRelativePath(file.localPath), "every entry is a safe relative path");
        const auto target = patch::resolveBelow(root, file.localPath);
        fuzz::require(target.has_value(), "every entry resolves below the game folder");
        // lexically_relative gives a path starting with ".." when the target lies outside the
        // root, and an empty path when the two cannot be related; either fails the check.
        const auto relative = target->lexically_relative(root);
        fuzz::require(!relative.empty() && *relative.begin() != "..", "no entry leaves the game folder");
        fuzz::require(file.hash != 0, "every entry has a hash");
        // Duplicates are found by pathKey, not raw text, so two entries spelled differently but
        // sharing a key abort the run.
        fuzz::require(keys.insert(patch::pathKey(file.localPath)).second, "no two entries share a path key");
    }
    return 0;
}
