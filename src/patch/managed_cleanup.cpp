#include "patch/managed_cleanup.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

#include "patch/private_names.h"
#include "patch/file_validator.h"
#include "patch/safe_path.h"
#include "platform/file_calls.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Whether a lexically relative path stays below the root it was taken against.
bool isBelowRoot(const fs::path& relative) {
    if (relative.empty() || relative.is_absolute() || relative.has_root_name()) return false;
    for (const fs::path& component : relative) {
        if (component == ".." || component == ".") return false;
    }
    return true;
}

std::size_t componentCount(const fs::path& path) {
    return static_cast<std::size_t>(std::distance(path.begin(), path.end()));
}

class FolderCleaner {
public:
    FolderCleaner(fs::path canonicalRoot, const std::unordered_set<std::string>& managed)
        : root_(std::move(canonicalRoot)), managed_(managed) {}

    // Answers false when anything in this folder could not be handled.
    bool clean(const fs::path& folder) {
        std::error_code error;
        const fs::file_status status = fs::status(folder, error);
        if (status.type() == fs::file_type::not_found) return true;
        if (error) return fail("Unable to inspect managed folder", folder, error);

        std::vector<fs::path> directories;
        scan(folder, directories);
        // Children before their parents, so a directory emptied by its children can go too.
        std::stable_sort(directories.begin(), directories.end(),
                         [](const fs::path& a, const fs::path& b) {
                             return componentCount(a) > componentCount(b);
                         });
        for (const fs::path& directory : directories) removeIfEmpty(directory);
        return ok_;
    }

    std::uint64_t removed() const { return removed_; }

private:
    // Every file below `folder` that the release does not list is removed; folders are collected
    // for `removeIfEmpty`. Links are left alone and not followed, folders this account may not read
    // are skipped.
    void scan(const fs::path& folder, std::vector<fs::path>& directories) {
        std::error_code error;
        const bool listed = fs::listFolder(
            folder,
            [&](const fs::path& entry, fs::file_status status) {
                if (fs::is_regular_file(status)) {
                    removeIfUnmanaged(entry);
                } else if (fs::is_directory(status)) {
                    directories.push_back(entry);
                    scan(entry, directories);
                }
            },
            error);
        if (!listed && error != std::errc::permission_denied) fail("Unable to scan managed folder", folder, error);
    }

    void removeIfUnmanaged(const fs::path& file) {
        const fs::path relative = file.lexically_relative(root_);
        if (!isBelowRoot(relative)) {
            fmt::print(stderr, "Refusing to remove path outside downloads directory: {}\n",
                       util::genericText(file));
            ok_ = false;
            return;
        }
        // A name the path rule refuses (":", "?", a trailing dot, a device name, ...) can never be
        // managed, so inside a managed folder it is as unlisted as any other file.
        if (isSafeRelativePath(relative) && managed_.contains(pathKey(relative))) return;
        if (isSetAsideForPatch(relative)) return;
        std::error_code error;
        if (fs::remove(file, error)) {
            ++removed_;
        } else if (error) {
            fail("Unable to remove unmanaged file", file, error);
        }
    }

    void removeIfEmpty(const fs::path& directory) {
        std::error_code error;
        const fs::file_status status = fs::symlink_status(directory, error);
        if (error) {
            fail("Unable to inspect managed directory", directory, error);
            return;
        }
        if (!fs::is_directory(status)) return;
        const bool empty = fs::is_empty(directory, error);
        if (error) {
            fail("Unable to inspect managed directory", directory, error);
            return;
        }
        if (empty && !fs::remove(directory, error) && error) {
            fail("Unable to remove empty directory", directory, error);
        }
    }

    // A managed file set aside while it was patched in place, by a run cut short (the file itself
    // is missing then): the file's next download finishes the patch from it.
    bool isSetAsideForPatch(const fs::path& relative) const {
        const std::optional<fs::path> file = privateFileOwner(relative, kPatchingSuffix, managed_);
        std::error_code error;
        return file && fs::symlink_status(root_ / *file, error).type() == fs::file_type::not_found;
    }

    bool fail(std::string_view what, const fs::path& path, const std::error_code& error) {
        reportPathProblem(what, path, error);
        ok_ = false;
        return false;
    }

    fs::path root_;
    const std::unordered_set<std::string>& managed_;
    bool ok_ = true;
    std::uint64_t removed_ = 0;
};

}  // namespace

std::string trimManagedFolderText(std::string_view text) {
    while (!text.empty() && isSeparator(text.front())) text.remove_prefix(1);
    while (!text.empty() && isSeparator(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool FileValidator::removeUnmanagedFiles(const Manifest& manifest, const std::vector<std::string>& managedFolders,
                                         std::uint64_t* removedFiles) const {
    if (removedFiles) *removedFiles = 0;
    if (managedFolders.empty()) return true;

    const ListedPathKeys managed = listedPathKeys(manifest);

    // Folders resolve to canonical paths, so relative paths are taken against the canonical root.
    std::error_code error;
    fs::path canonicalRoot = fs::weakly_canonical(root(), error);
    if (error || canonicalRoot.empty()) canonicalRoot = root();

    bool ok = true;
    for (const std::string& text : managedFolders) {
        const std::string trimmed = trimManagedFolderText(text);
        std::optional<fs::path> folder;
        if (auto relative = pathFromNetworkText(trimmed)) folder = resolveBelow(root(), *relative);
        if (!folder) {
            fmt::print(stderr, "Refusing unsafe managed folder: {}\n", text);
            ok = false;
            continue;
        }
        FolderCleaner cleaner(canonicalRoot, managed);
        if (!cleaner.clean(*folder)) ok = false;
        if (removedFiles) *removedFiles += cleaner.removed();
    }
    return ok;
}

}  // namespace quenra::patch
