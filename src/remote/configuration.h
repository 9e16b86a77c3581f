#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

// The remote configuration document: the rules every copy (remote or cached) must pass before it
// becomes active, and the read operations on an active document. Nothing here throws, logs or
// keeps state; every function may run on any thread.
namespace quenra::remote {

struct Slide {
    std::string path;     // CDN object path of the picture
    std::int32_t order = 0;
    std::string url;      // empty when absent
    std::string caption;  // empty when absent
};

struct GameLaunchInfo {
    std::string executable;
    std::string arguments;         // empty when absent
    std::string workingDirectory;  // empty when absent
};

// True when `document` may become the active configuration; otherwise false with the first
// failing rule's text in `error`.
bool validateConfiguration(const nlohmann::json& document, std::string& error);

// One to four groups of ASCII digits separated by single dots, 1 to 32 bytes in all.
bool isSemanticVersion(std::string_view text);

// A relative path value from the document: empty answers `allowEmpty`; with `stripTrailing`,
// trailing '/' and '\' are removed first (leaving nothing is refused); the rest must be valid
// UTF-8 and a safe relative path.
bool checkRelativeValue(std::string_view text, bool allowEmpty, bool stripTrailing);

// Read operations on an active (validated) document; each answers a default instead of failing.

// Slides ordered by `order` ascending (equal orders in no defined order); empty when absent.
std::vector<Slide> readSlides(const nlohmann::json& document);
// Nothing when "game" is missing, not an object, or has no non-empty string "executable".
std::optional<GameLaunchInfo> readGameLaunchInfo(const nlohmann::json& document);
// Each folder with every leading and trailing '/' and '\' removed; empty when absent.
std::vector<std::string> readManagedFolders(const nlohmann::json& document);
// The value when `key` holds a non-empty string, else `fallback`.
std::string readStringOr(const nlohmann::json& document, std::string_view key, std::string_view fallback);
// "version" when it is a string, else empty.
std::string readRemoteVersion(const nlohmann::json& document);
// "manifest_file" when it is a non-empty string, else nothing.
std::optional<std::string> readManifestName(const nlohmann::json& document);

}  // namespace quenra::remote
