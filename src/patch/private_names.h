#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "patch/manifest.h"

// The names the patcher gives its own files beside a game file: the previous version kept while the
// new one is installed ("NAME.bak") and the file set aside while it is patched in place
// ("NAME.patching"). A release may list such a name as a game file of its own (older releases did);
// the patcher then takes the first of "NAME.bak-1", "NAME.bak-2", ... that the release does not
// list, so the install of one listed file never touches another. Every name is worked out again
// from the release each time, so a run cut short is found by the next one with the same release.
namespace quenra::patch {

inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kPatchingSuffix = ".patching";

// The path keys (pathKey) of every file a release lists with a safe path. Built once per run.
using ListedPathKeys = std::unordered_set<std::string>;
ListedPathKeys listedPathKeys(const Manifest& manifest);

// The suffix of the private file of kind `suffix` (kBackupSuffix, kPatchingSuffix) of the game
// file `localPath` (relative, as listed): `suffix` itself unless the release lists that name too.
std::string privateSuffixFor(const std::filesystem::path& localPath, std::string_view suffix,
                             const ListedPathKeys& listed);

// `path` with `suffix` (ASCII) added to its last component.
std::filesystem::path withNameSuffix(const std::filesystem::path& path, std::string_view suffix);

// Whether the unlisted file `relative` is the private file of kind `suffix` of a listed game file;
// that file's relative path when it is.
std::optional<std::filesystem::path> privateFileOwner(const std::filesystem::path& relative, std::string_view suffix,
                                                      const ListedPathKeys& listed);

// A file of a list that bears the private name of another file of the list.
struct ReservedNameCollision {
    std::filesystem::path file;   // "NAME.bak" or "NAME.patching"
    std::filesystem::path owner;  // "NAME"
    std::string_view suffix;      // kBackupSuffix or kPatchingSuffix
};

// The files of `files` (relative paths) that bear the name older patchers, which always use the
// plain suffixes, give their own file beside another of the list, letter case ignored: they delete
// such a file whenever they install the other one.
std::vector<ReservedNameCollision> reservedNameCollisions(const std::vector<std::filesystem::path>& files);

}  // namespace quenra::patch
