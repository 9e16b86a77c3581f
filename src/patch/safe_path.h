#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The single rule by which a path from the network is accepted, and the one routine that maps an
// accepted relative path below a base directory. Texts from the network treat '\' as a separator
// on every platform, so "a\b.txt" names the same file everywhere. None of these throws or logs.
namespace quenra::patch {

// First, weaker gate on the raw UTF-8 text of a manifest path.
bool isSafeManifestText(std::string_view text);

// The rule for a local relative path: not empty, no root, already in normal form, every component
// free of forbidden characters, not ending in a space or dot, not a reserved device name.
bool isSafeRelativePath(const std::filesystem::path& path);

// CON, PRN, AUX, NUL, COM1-9, LPT1-9 after stripping trailing spaces/dots and any extension.
bool isReservedDeviceName(std::string_view component);

// A filesystem path from network text: '\' becomes '/', invalid UTF-8 or NUL gives empty.
std::optional<std::filesystem::path> pathFromNetworkText(std::string_view text);

// The absolute target of `relative` below `base`, links resolved; empty when the path is unsafe,
// names the base itself, or leads outside it. Components compare with ASCII case folded.
std::optional<std::filesystem::path> resolveBelow(const std::filesystem::path& base,
                                                  const std::filesystem::path& relative);

// The path key of a relative path: generic UTF-8 text with '/' and ASCII letters lower-cased.
std::string pathKey(const std::filesystem::path& relative);

// pathKey of a path that passes isSafeRelativePath; nothing for any other. One look at the text
// for both, where every file of a game is checked.
std::optional<std::string> safePathKey(const std::filesystem::path& relative);

// safePathKey of a path given as its text ('/' or '\' as separators), as a folder walk lists it:
// nothing when the text is not UTF-8 or the path not safe.
std::optional<std::string> safeTextKey(std::string_view relative);

}  // namespace quenra::patch
