// Paths from the network: the safe-path rule that keeps every write inside the game folder, and
// the CDN address built from a published path, which must stay below the CDN's base.
#include <string>

#include "fuzz_support.h"
#include "patch/safe_path.h"
#include "remote/cdn_client.h"

using namespace quenra;

namespace {

constexpr std::string_view kBase = "https://cdn.quenra.example/live";

bool isUnreservedOrEncoded(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~' || c == '%' || c == '/';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::asText(data, size);

    if (const auto path = patch::pathFromNetworkText(text); path && patch::isSafeRelativePath(*path)) {
        const std::filesystem::path root = "/home/player/Quenra";
        const auto target = patch::resolveBelow(root, *path);
        // The system may refuse a path longer than it allows; that refusal is the safe answer.
        constexpr std::size_t kLongestSystemPath = 4095;
        fuzz::require(target.has_value() || root.native().size() + 1 + path->native().size() > kLongestSystemPath,
                      "a safe path resolves below the root");
        if (!target) return 0;
        const auto relative = target->lexically_relative(root);
        fuzz::require(!relative.empty() && *relative.begin() != ".." && *relative.begin() != ".",
                      "an accepted path never leaves the root");
        fuzz::require(!patch::pathKey(*path).empty(), "a safe path has a key");
    }

    if (const auto url = remote::buildCdnUrl(kBase, text, false)) {
        fuzz::require(url->starts_with(std::string(kBase) + "/"), "a CDN address stays below the base");
        const std::string_view rest = std::string_view(*url).substr(kBase.size() + 1);
        for (char c : rest) fuzz::require(isUnreservedOrEncoded(c), "a CDN path is percent-encoded");
        fuzz::require(rest.find("//") == std::string_view::npos, "a CDN path has no empty segment");
        for (std::string_view segment : {std::string_view("/../"), std::string_view("/./")}) {
            fuzz::require(("/" + std::string(rest) + "/").find(segment) == std::string::npos,
                          "a CDN path has no dot segment");
        }
    }
    return 0;
}
