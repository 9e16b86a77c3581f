/*
 * Works out the names the patcher gives its own files beside game files, and maps such a file back
 * to its game file, using the set of path keys a release lists. listedPathKeys builds that set
 * once; privateSuffixFor and privateFileOwner both read it. privateFileOwner accepts a name only
 * if it matches the suffix privateSuffixFor gives now, so the two always agree.
 * reservedNameCollisions checks a file list against itself using only the plain suffixes.
 */
#include "patch/private_names.h"

#include <optional>
#include <unordered_map>

#include <fmt/format.h>

#include "patch/safe_path.h"
#include "platform/file_calls.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

// Far more than any release could list; the name after it is used regardless.
constexpr int kMostNumberedNames = 1000;

// The plain suffixes that reservedNameCollisions tests; numbered forms are not among them.
constexpr std::string_view kPrivateSuffixes[] = {kBackupSuffix, kPatchingSuffix};

}  // namespace

ListedPathKeys listedPathKeys(const Manifest& manifest) {
    ListedPathKeys keys;
    keys.reserve(manifest.files.size());
    for (const ManifestFile& file : manifest.files) {
        // Paths that fail safePathKey are left out, so an unsafe listed name cannot push a private
        // name to a numbered suffix.
        if (auto key = safePathKey(file.localPath)) keys.insert(std::move(*key));
    }
    return keys;
}

fs::path withNameSuffix(const fs::path& path, std::string_view suffix) {
    fs::path result = path;
    result += std::string(suffix);  // ASCII: the same on every platform
    return result;
}

std::string privateSuffixFor(const fs::path& localPath, std::string_view suffix, const ListedPathKeys& listed) {
    // With nothing listed no name can clash, so the plain suffix is returned without building a
    // key.
    if (listed.empty()) return std::string(suffix);
    const std::string key = pathKey(localPath);
    std::string candidate(suffix);
    // The candidate is lowered because keys are lower-case. For example, if "a.dat.bak" and
    // "a.dat.bak-1" are listed, ".bak" and ".bak-1" are found and ".bak-2" is returned.
    for (int number = 1; number <= kMostNumberedNames && listed.contains(key + util::asciiLower(candidate)); ++number) {
        candidate = fmt::format("{}-{}", suffix, number);
    }
    return candidate;
}

std::optional<fs::path> privateFileOwner(const fs::path& relative, std::string_view suffix,
                                         const ListedPathKeys& listed) {
    const std::optional<std::string> text = util::utf8FromPath(relative.filename());
    if (!text) return std::nullopt;
    // "NAME" + suffix, or "NAME" + suffix + "-N": find where the suffix starts.
    const std::size_t at = text->rfind(suffix);
    // A match at 0 means the name is the suffix alone, with no owner name before it.
    if (at == std::string::npos || at == 0) return std::nullopt;
    const std::optional<fs::path> ownerName = util::pathFromUtf8(std::string_view(*text).substr(0, at));
    if (!ownerName) return std::nullopt;
    const fs::path owner = relative.parent_path() / *ownerName;
    const std::optional<std::string> ownerKey = safePathKey(owner);
    if (!ownerKey || !listed.contains(*ownerKey)) return std::nullopt;
    // The tail must equal the suffix the owner gets now. For example, "a.bak-1" while "a.bak" is
    // not listed belongs to no one, because a's backup would be "a.bak".
    if (text->substr(at) != privateSuffixFor(owner, suffix, listed)) return std::nullopt;
    return owner;
}

std::vector<ReservedNameCollision> reservedNameCollisions(const std::vector<fs::path>& files) {
    std::unordered_map<std::string, const fs::path*> byKey;
    byKey.reserve(files.size());
    // emplace keeps the first file of each key, so among paths differing only in case the earlier
    // one is reported as owner.
    for (const fs::path& file : files) byKey.emplace(pathKey(file), &file);
    std::vector<ReservedNameCollision> collisions;
    for (const fs::path& file : files) {
        const std::string key = pathKey(file);
        for (const std::string_view suffix : kPrivateSuffixes) {
            // The key must be longer than the suffix, so a file named just ".bak" has no
            // empty-named owner.
            if (key.size() <= suffix.size() || !key.ends_with(suffix)) continue;
            const auto owner = byKey.find(key.substr(0, key.size() - suffix.size()));
            // Both keys are lower-cased, so "Data.BAK" matches owner "data"; the reported paths
            // are the listed ones, not their keys.
            if (owner != byKey.end()) collisions.push_back({file, *owner->second, suffix});
        }
    }
    return collisions;
}

}  // namespace quenra::patch
