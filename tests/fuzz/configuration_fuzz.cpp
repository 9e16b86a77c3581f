// The CDN's configuration document and its last-known-good cache: parsed, validated, and every
// value the patcher reads from an accepted document must keep its promises.
#include <string>

#include "fuzz_support.h"
#include "patch/safe_path.h"
#include "remote/configuration.h"
#include "remote/json_document.h"

using namespace quenra;

// Each stage that refuses input must leave a reason in `error`; only a document that both parses
// and validates reaches the checks on what the readers return.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    nlohmann::json document;
    std::string error;
    if (!remote::parseJsonDocument(fuzz::asText(data, size), document, error)) {
        fuzz::require(!error.empty(), "a refused document names why");
        return 0;
    }
    if (!remote::validateConfiguration(document, error)) {
        fuzz::require(!error.empty(), "an invalid configuration names why");
        return 0;
    }
    // Managed folders must pass the same network-path rule used for manifest entries, so an
    // accepted configuration never names a folder outside the game folder.
    for (const std::string& folder : remote::readManagedFolders(document)) {
        const auto path = patch::pathFromNetworkText(folder);
        fuzz::require(path && patch::isSafeRelativePath(*path), "a managed folder of an accepted configuration is safe");
    }
    if (const auto game = remote::readGameLaunchInfo(document)) {
        // The executable is checked with both flags false and the working folder with both true.
        fuzz::require(remote::checkRelativeValue(game->executable, false, false),
                      "the game executable of an accepted configuration is safe");
        fuzz::require(remote::checkRelativeValue(game->workingDirectory, true, true),
                      "the game's working folder of an accepted configuration is safe");
    }
    fuzz::require(remote::isSemanticVersion(remote::readRemoteVersion(document)),
                  "an accepted configuration carries a semantic version");
    (void)remote::readSlides(document);
    return 0;
}
