/*
 * Records, stores and rechecks the release left in a game folder. capture takes each manifest
 * file's current size and modification time, and write stores them as JSON. read loads that JSON
 * back, rejecting files of bad size, format or shape. stillInstalled compares a loaded record with
 * the folder as it is now, looking only at file stamps and never at contents.
 */
#include "patch/installed_release.h"

#include <cstdio>
#include <memory>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/file_calls.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::patch {
namespace fs = platform::fsx;
namespace {

// Upper bound on the record file's size (64 MiB), checked before the whole file is read into
// memory.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;

// Falls back to the path as given when it cannot be made canonical, so the text can still be
// compared.
std::string canonicalText(const fs::path& folder) {
    std::error_code code;
    const fs::path canonical = fs::weakly_canonical(folder, code);
    return util::genericText(code ? folder : canonical);
}

}  // namespace

std::optional<InstalledRelease> InstalledRelease::capture(const Manifest& manifest, std::string releaseName,
                                                          const fs::path& gameRoot) {
    InstalledRelease release;
    release.releaseName = std::move(releaseName);
    release.version = manifest.version;
    release.gameFolder = canonicalText(gameRoot);
    release.files.reserve(manifest.files.size());
    for (const ManifestFile& file : manifest.files) {
        const std::optional<platform::FileStamp> stamp = platform::fileStamp(gameRoot / file.localPath);
        // One missing file, or a size that differs from the manifest, means no record at all.
        // Contents are not hashed here.
        if (!stamp || stamp->size != file.size) return std::nullopt;
        release.files.push_back({util::genericText(file.localPath), stamp->size, stamp->modifiedNs});
    }
    return release;
}

bool InstalledRelease::write(const fs::path& file, std::string* error) const {
    nlohmann::json list = nlohmann::json::array();
    // Each file is stored as a three-element array of path, size and time; read takes them back by
    // index in that order.
    for (const InstalledFile& entry : files) list.push_back({entry.localPath, entry.size, entry.modifiedNs});
    const nlohmann::json document{{"format", kFormat},  {"release", releaseName}, {"version", version},
                                  {"game_folder", gameFolder}, {"files", std::move(list)}};
    return platform::replaceFileContents(file, document.dump() + "\n", false, error);
}

std::optional<InstalledRelease> InstalledRelease::read(const fs::path& file, std::string& error) {
    error.clear();
    std::error_code code;
    const std::uintmax_t size = fs::file_size(file, code);
    if (code) {
        // A file that does not exist leaves `error` empty. A path that exists but whose size
        // cannot be read is reported as unreadable.
        if (fs::exists(fs::symlink_status(file, code))) error = "unreadable";
        return std::nullopt;
    }
    // Rejects an empty file and one over the cap before anything is allocated.
    if (size == 0 || size > kMaxFileBytes) {
        error = fmt::format("an invalid size ({} bytes)", size);
        return std::nullopt;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(platform::openFile(file, "rb"), &std::fclose);
    std::string text(static_cast<std::size_t>(size), '\0');
    if (!in || std::fread(text.data(), 1, text.size(), in.get()) != text.size()) {
        error = "unreadable";
        return std::nullopt;
    }
    // A parse error, a missing key from at() or a value of the wrong type all throw, and each is
    // reported as damaged.
    try {
        const nlohmann::json document = nlohmann::json::parse(text);
        if (document.at("format").get<int>() != kFormat) {
            error = "of another format";
            return std::nullopt;
        }
        InstalledRelease release;
        release.releaseName = document.at("release").get<std::string>();
        release.version = document.at("version").get<std::string>();
        release.gameFolder = document.at("game_folder").get<std::string>();
        for (const auto& entry : document.at("files")) {
            release.files.push_back({entry.at(0).get<std::string>(), entry.at(1).get<std::uint64_t>(),
                                     entry.at(2).get<std::int64_t>()});
        }
        return release;
    } catch (const std::exception& failure) {
        error = fmt::format("damaged ({})", failure.what());
        return std::nullopt;
    }
}

bool InstalledRelease::stillInstalled(std::string_view wanted, const fs::path& gameRoot, std::string& why) const {
    // An empty name never matches, even when the recorded name is empty too.
    if (wanted.empty() || wanted != releaseName) {
        why = fmt::format("the installed release is '{}', the configuration names '{}'", releaseName, wanted);
        return false;
    }
    // Both sides use the same canonical text form as capture, so equal folders compare equal.
    if (canonicalText(gameRoot) != gameFolder) {
        why = fmt::format("it was installed in {}", gameFolder);
        return false;
    }
    for (const InstalledFile& file : files) {
        const std::optional<fs::path> relative = util::pathFromUtf8(file.localPath);
        // A path that cannot be decoded, or that is absolute, gets no stamp and so counts as
        // changed.
        const std::optional<platform::FileStamp> stamp =
            relative && relative->is_relative() ? platform::fileStamp(gameRoot / *relative) : std::nullopt;
        // The time must match to the nanosecond; a file rewritten with the same size but a new
        // time still fails.
        if (!stamp || stamp->size != file.size || stamp->modifiedNs != file.modifiedNs) {
            why = fmt::format("{} is missing or changed since it was installed", file.localPath);
            return false;
        }
    }
    return true;
}

}  // namespace quenra::patch
