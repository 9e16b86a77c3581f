#include "publisher.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <system_error>
#include <tuple>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "build_scan.h"
#include "patch/file_validator.h"
#include "patch/manifest.h"
#include "patch/safe_path.h"
#include "patcher_object.h"
#include "platform/files.h"
#include "platform/process_info.h"
#include "remote/configuration.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

namespace {

constexpr std::string_view kConfigName = "config.json";
constexpr std::string_view kFilesFolder = "manifest";
constexpr std::string_view kFirstVersion = "1.0.0";
// The patcher's own limit for a fetched manifest; configurations are far smaller.
constexpr std::uint64_t kMaximumDocumentBytes = 64ull * 1024 * 1024;
constexpr std::size_t kCopyBlockBytes = 1024 * 1024;

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePointer = std::unique_ptr<std::FILE, FileCloser>;

std::string errnoText() { return std::error_code(errno == 0 ? EIO : errno, std::generic_category()).message(); }

bool isWithin(const fs::path& inner, const fs::path& outer) {
    auto [outerIt, innerIt] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return outerIt == outer.end();
}

// Removes the staging folder and whatever is left in it on every way out.
class StagingFolder {
public:
    explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
    ~StagingFolder() {
        if (created_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;

    bool create(std::string& error) {
        std::error_code code;
        if (!fs::create_directory(path_, code)) {
            error = fmt::format("cannot create the staging folder '{}': {}", path_.string(),
                                code ? code.message() : "it exists already");
            return false;
        }
        created_ = true;
        return true;
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
    bool created_ = false;
};

std::optional<std::string> readSmallFile(const fs::path& path, std::string& error) {
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    if (code) {
        error = fmt::format("cannot read '{}': {}", path.string(), code.message());
        return std::nullopt;
    }
    if (size > kMaximumDocumentBytes) {
        error = fmt::format("'{}' is larger than {} bytes", path.string(), kMaximumDocumentBytes);
        return std::nullopt;
    }
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    if (!stream && !stream.eof()) {
        error = fmt::format("cannot read '{}'", path.string());
        return std::nullopt;
    }
    return std::move(text).str();
}

std::optional<OrderedJson> readJsonObject(const fs::path& path, std::string& error) {
    const std::optional<std::string> text = readSmallFile(path, error);
    if (!text) {
        return std::nullopt;
    }
    OrderedJson document = OrderedJson::parse(*text, nullptr, false);
    if (document.is_discarded()) {
        error = fmt::format("'{}' is not valid JSON", path.string());
        return std::nullopt;
    }
    if (!document.is_object()) {
        error = fmt::format("'{}' does not hold a JSON object", path.string());
        return std::nullopt;
    }
    return document;
}

bool writeTextFile(const fs::path& path, std::string_view text, std::string& error) {
    errno = 0;
    FilePointer file(std::fopen(path.c_str(), "wb"));
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() ||
        std::fflush(file.get()) != 0) {
        error = fmt::format("cannot write '{}': {}", path.string(), errnoText());
        return false;
    }
    return true;
}

// Copies `from` to `to`, reporting every block; answers the number of bytes copied.
std::optional<std::uint64_t> copyWithProgress(const fs::path& from, const fs::path& to, ProgressReporter& progress,
                                              std::string& error) {
    errno = 0;
    FilePointer in(std::fopen(from.c_str(), "rb"));
    if (!in) {
        error = fmt::format("cannot read '{}': {}", from.string(), errnoText());
        return std::nullopt;
    }
    FilePointer out(std::fopen(to.c_str(), "wb"));
    if (!out) {
        error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
        return std::nullopt;
    }
    std::vector<char> buffer(kCopyBlockBytes);
    std::uint64_t copied = 0;
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.get());
        if (got > 0 && std::fwrite(buffer.data(), 1, got, out.get()) != got) {
            error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
            return std::nullopt;
        }
        copied += got;
        progress.advance(got);
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(in.get())) {
        error = fmt::format("cannot read '{}': {}", from.string(), errnoText());
        return std::nullopt;
    }
    if (std::fflush(out.get()) != 0) {
        error = fmt::format("cannot write '{}': {}", to.string(), errnoText());
        return std::nullopt;
    }
    return copied;
}

// One entry of a manifest as publish compares them: published text below "manifest/", size, hash.
using FileRecord = std::tuple<std::string, std::uint64_t, std::uint64_t>;

std::vector<FileRecord> recordsOf(const patch::Manifest& manifest) {
    std::vector<FileRecord> records;
    for (const patch::ManifestFile& file : manifest.files) {
        std::string text = util::genericText(file.remotePath);
        text.erase(0, kFilesFolder.size() + 1);
        records.emplace_back(std::move(text), file.size, file.hash);
    }
    std::sort(records.begin(), records.end());
    return records;
}

// The manifest of the last publish, when the CDN folder holds one that the patcher accepts.
std::optional<patch::Manifest> previousManifest(const fs::path& cdnRoot, std::string_view fallbackName) {
    std::string ignored;
    std::string name(fallbackName);
    if (const auto config = readJsonObject(cdnRoot / kConfigName, ignored)) {
        if (const auto it = config->find("manifest_file"); it != config->end() && it->is_string()) {
            name = it->get<std::string>();
        }
    }
    const std::optional<fs::path> relative = patch::pathFromNetworkText(name);
    if (!relative || !patch::isSafeRelativePath(*relative)) {
        return std::nullopt;
    }
    const std::optional<fs::path> path = patch::resolveBelow(cdnRoot, *relative);
    if (!path) {
        return std::nullopt;
    }
    const std::optional<std::string> text = readSmallFile(*path, ignored);
    if (!text) {
        return std::nullopt;
    }
    const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    return document.is_discarded() ? std::nullopt : patch::buildManifest(document, ignored);
}

// Where a file lands in the CDN folder, after checking that nothing in the way blocks it.
std::optional<fs::path> plannedTarget(const fs::path& cdnRoot, const fs::path& relative, std::string_view shown,
                                      std::string& error) {
    const std::optional<fs::path> target = patch::resolveBelow(cdnRoot, relative);
    if (!target) {
        error = fmt::format("'{}' would land outside the CDN folder (a link inside it leads out)", shown);
        return std::nullopt;
    }
    std::error_code code;
    if (fs::is_directory(fs::symlink_status(*target, code))) {
        error = fmt::format("'{}' is a folder in the CDN folder where a file must go; remove it first",
                            target->string());
        return std::nullopt;
    }
    for (fs::path parent = target->parent_path(); parent != cdnRoot && isWithin(parent, cdnRoot);
         parent = parent.parent_path()) {
        const fs::file_status status = fs::status(parent, code);
        if (fs::exists(status) && !fs::is_directory(status)) {
            error = fmt::format("'{}' is a file in the CDN folder where a folder must go; remove it first",
                                parent.string());
            return std::nullopt;
        }
    }
    return target;
}

bool isSameSizeFile(const fs::path& file, std::uint64_t size) {
    std::error_code code;
    if (!fs::is_regular_file(file, code)) {
        return false;
    }
    const std::uintmax_t found = fs::file_size(file, code);
    return !code && found == size;
}

std::string gameExecutableWarning(const nlohmann::json& config, const std::set<std::string>& publishedKeys) {
    const std::optional<remote::GameLaunchInfo> launch = remote::readGameLaunchInfo(config);
    if (!launch) {
        return {};
    }
    std::string directory = launch->workingDirectory;
    while (!directory.empty() && (directory.back() == '/' || directory.back() == '\\')) {
        directory.pop_back();
    }
    const std::string joined = directory.empty() ? launch->executable : directory + "/" + launch->executable;
    const std::optional<fs::path> path = patch::pathFromNetworkText(joined);
    if (path && publishedKeys.count(patch::pathKey(path->lexically_normal())) != 0) {
        return {};
    }
    return fmt::format("the configured game executable '{}' is not a file of this build", joined);
}

struct PlannedFile {
    const BuildFile* file = nullptr;
    fs::path target;
    fs::path staged;  // empty when the CDN copy is reused
    std::uint64_t size = 0;
    std::uint64_t hash = 0;
};

}  // namespace

bool isUsableManifestName(std::string_view name, std::string& error) {
    const std::optional<fs::path> path = patch::pathFromNetworkText(name);
    if (name.empty() || name.find('\\') != std::string_view::npos || !path || !patch::isSafeRelativePath(*path) ||
        !patch::isSafeManifestText(name)) {
        error = fmt::format("the manifest name '{}' is not a safe relative path", name);
        return false;
    }
    const std::string key = patch::pathKey(*path);
    if (key == kConfigName || key == kFilesFolder || key.starts_with(std::string(kFilesFolder) + "/") ||
        key.starts_with(".quenra-cdn-staging") || isPatcherObjectName(key)) {
        error = fmt::format(
            "the manifest name '{}' collides with config.json, a patcher object or the game files' "
            "folder",
            name);
        return false;
    }
    return true;
}

std::string nextManifestVersion(std::string_view version) {
    if (!patch::isValidManifestVersion(version)) {
        return {};
    }
    const std::size_t lastDot = version.rfind('.');
    const std::string_view head = lastDot == std::string_view::npos ? std::string_view() : version.substr(0, lastDot + 1);
    std::string digits(version.substr(head.size()));
    // Count up in decimal text, so versions of any length keep working.
    std::size_t position = digits.size();
    while (position > 0) {
        --position;
        if (digits[position] != '9') {
            ++digits[position];
            break;
        }
        digits[position] = '0';
        if (position == 0) digits.insert(digits.begin(), '1');
    }
    std::string next = std::string(head) + digits;
    return patch::isValidManifestVersion(next) ? next : std::string();
}

std::optional<PublishSummary> publishBuild(const PublishRequest& request, ProgressReporter& progress,
                                           std::string& error) {
    if (!isUsableManifestName(request.manifestName, error)) {
        return std::nullopt;
    }
    if (!request.version.empty() && !patch::isValidManifestVersion(request.version)) {
        error = fmt::format("the version '{}' is not one to four groups of digits separated by dots", request.version);
        return std::nullopt;
    }
    std::error_code code;
    if (!fs::is_directory(request.buildDir, code)) {
        error = fmt::format("the build folder '{}' does not exist or is not a folder", request.buildDir.string());
        return std::nullopt;
    }
    const fs::path buildRoot = fs::canonical(request.buildDir, code);
    const fs::path cdnRoot = code ? fs::path() : fs::weakly_canonical(fs::absolute(request.cdnDir), code);
    if (code || buildRoot.empty() || cdnRoot.empty()) {
        error = fmt::format("cannot resolve the build or CDN folder: {}", code.message());
        return std::nullopt;
    }
    if (isWithin(cdnRoot, buildRoot) || isWithin(buildRoot, cdnRoot)) {
        error = "the build folder and the CDN folder must not contain each other";
        return std::nullopt;
    }
    if (fs::exists(cdnRoot, code) && !fs::is_directory(cdnRoot, code)) {
        error = fmt::format("the CDN folder '{}' is not a folder", cdnRoot.string());
        return std::nullopt;
    }

    std::vector<BuildFile> buildFiles;
    if (!scanBuildFolder(buildRoot, buildFiles, error)) {
        return std::nullopt;
    }

    // The configuration: the operator's document, else the one already on the CDN.
    const fs::path configSource = request.configFile.empty() ? cdnRoot / kConfigName : request.configFile;
    if (request.configFile.empty() && !fs::exists(configSource, code)) {
        error = fmt::format("'{}' does not exist yet: pass --config with a configuration document that has at "
                            "least \"game\": {{\"executable\": ...}}",
                            configSource.string());
        return std::nullopt;
    }
    std::optional<OrderedJson> config = readJsonObject(configSource, error);
    if (!config) {
        error = "configuration: " + error;
        return std::nullopt;
    }

    // Plan every final name before anything is written.
    std::vector<PlannedFile> planned;
    planned.reserve(buildFiles.size());
    for (const BuildFile& file : buildFiles) {
        const std::optional<fs::path> target =
            plannedTarget(cdnRoot, fs::path(kFilesFolder) / file.relative, file.publishedText, error);
        if (!target) {
            return std::nullopt;
        }
        planned.push_back(PlannedFile{&file, *target, {}, 0, 0});
    }
    const std::optional<fs::path> manifestTarget =
        plannedTarget(cdnRoot, *patch::pathFromNetworkText(request.manifestName), request.manifestName, error);
    const std::optional<fs::path> configTarget =
        manifestTarget ? plannedTarget(cdnRoot, fs::path(kConfigName), kConfigName, error) : std::nullopt;
    if (!configTarget) {
        return std::nullopt;
    }
    const std::optional<patch::Manifest> previous = previousManifest(cdnRoot, request.manifestName);
    struct PlannedPatcher {
        fs::path source;
        fs::path target;
        fs::path staged;
    };
    std::vector<PlannedPatcher> patchers;
    for (const fs::path& source : request.patcherBuilds) {
        const std::optional<std::string_view> object = patcherObjectFor(source, error);
        if (!object) {
            return std::nullopt;
        }
        for (const PlannedPatcher& other : patchers) {
            if (other.target.filename() == fs::path(*object)) {
                error = fmt::format("two patcher builds for '{}': '{}' and '{}'", *object, other.source.string(),
                                    source.string());
                return std::nullopt;
            }
        }
        const std::optional<fs::path> target = plannedTarget(cdnRoot, fs::path(*object), *object, error);
        if (!target) {
            return std::nullopt;
        }
        patchers.push_back({source, *target, {}});
    }

    fs::create_directories(cdnRoot, code);
    if (code) {
        error = fmt::format("cannot create the CDN folder '{}': {}", cdnRoot.string(), code.message());
        return std::nullopt;
    }
    StagingFolder staging(cdnRoot / fmt::format(".quenra-cdn-staging-{}", platform::currentProcessId()));
    if (!staging.create(error)) {
        return std::nullopt;
    }

    PublishSummary summary;
    for (std::size_t index = 0; index < patchers.size(); ++index) {
        patchers[index].staged = staging.path() / fmt::format("patcher-{}", index);
        fs::copy_file(patchers[index].source, patchers[index].staged, fs::copy_options::overwrite_existing, code);
        if (code) {
            error =
                fmt::format("cannot copy the patcher build '{}': {}", patchers[index].source.string(), code.message());
            return std::nullopt;
        }
    }

    summary.manifestName = request.manifestName;
    summary.files = planned.size();
    for (const BuildFile& file : buildFiles) summary.totalBytes += file.size;

    // Copy what changed; keep what an earlier publish already put in place.
    progress.begin("publish", planned.size(), summary.totalBytes);
    for (std::size_t index = 0; index < planned.size(); ++index) {
        PlannedFile& entry = planned[index];
        const BuildFile& file = *entry.file;
        if (isSameSizeFile(entry.target, file.size)) {
            const std::uint64_t publishedHash = patch::hashFile(entry.target, {});
            if (publishedHash != 0 && publishedHash == patch::hashFile(file.source, {})) {
                entry.size = file.size;
                entry.hash = publishedHash;
                progress.advance(file.size);
                progress.fileDone("reused", file.publishedText, file.size);
                ++summary.reused;
                continue;
            }
        }
        entry.staged = staging.path() / std::to_string(index);
        const std::optional<std::uint64_t> copied = copyWithProgress(file.source, entry.staged, progress, error);
        if (!copied) {
            progress.end();
            error = fmt::format("'{}': {}", file.publishedText, error);
            return std::nullopt;
        }
        entry.size = *copied;
        entry.hash = patch::hashFile(entry.staged, {});
        if (entry.hash == 0) {
            progress.end();
            error = fmt::format("'{}': the copy cannot be hashed", file.publishedText);
            return std::nullopt;
        }
        progress.fileDone("copied", file.publishedText, entry.size);
        ++summary.copied;
        summary.copiedBytes += entry.size;
    }
    progress.end();

    // The manifest. Its version: the operator's, else the last one when nothing changed, else one more.
    std::vector<FileRecord> records;
    std::set<std::string> publishedKeys;
    OrderedJson files = OrderedJson::array();
    for (const PlannedFile& entry : planned) {
        files.push_back(OrderedJson{{"path", std::string(kFilesFolder) + "/" + entry.file->publishedText},
                                    {"size", entry.size},
                                    {"hash", std::to_string(entry.hash)}});
        records.emplace_back(entry.file->publishedText, entry.size, entry.hash);
        publishedKeys.insert(patch::pathKey(entry.file->relative));
    }
    std::sort(records.begin(), records.end());
    summary.version = request.version;
    if (summary.version.empty()) {
        if (!previous) {
            summary.version = kFirstVersion;
        } else if (recordsOf(*previous) == records) {
            summary.version = previous->version;
        } else {
            summary.version = nextManifestVersion(previous->version);
            if (summary.version.empty()) {
                error = fmt::format("cannot count up the last version '{}'; pass --version", previous->version);
                return std::nullopt;
            }
        }
    }
    const OrderedJson manifestDocument{{"version", summary.version}, {"files", std::move(files)}};

    // Checked as the patcher will read them: the exact bytes written, through its own validators.
    const fs::path stagedManifest = staging.path() / "manifest.json";
    if (!writeTextFile(stagedManifest, manifestDocument.dump(2) + "\n", error)) {
        return std::nullopt;
    }
    {
        const std::optional<std::string> text = readSmallFile(stagedManifest, error);
        const nlohmann::json readBack = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        std::string message;
        const std::optional<patch::Manifest> built =
            readBack.is_discarded() ? std::nullopt : patch::buildManifest(readBack, message);
        if (!built || built->files.size() != planned.size()) {
            error = fmt::format("the patcher would refuse the manifest written: {}", message);
            return std::nullopt;
        }
    }

    (*config)["manifest_file"] = request.manifestName;
    if (!config->contains("version") && !request.patcherVersion.empty()) {
        (*config)["version"] = request.patcherVersion;
    }
    const fs::path stagedConfig = staging.path() / "config.json";
    std::string configText;
    try {
        configText = config->dump(2) + "\n";
    } catch (const nlohmann::json::exception& exception) {
        error = fmt::format("the configuration cannot be written: {}", exception.what());
        return std::nullopt;
    }
    if (!writeTextFile(stagedConfig, configText, error)) {
        return std::nullopt;
    }
    {
        const std::optional<std::string> text = readSmallFile(stagedConfig, error);
        const nlohmann::json readBack = text ? nlohmann::json::parse(*text, nullptr, false) : nlohmann::json();
        std::string message = "it is not valid JSON";
        if (readBack.is_discarded() || !remote::validateConfiguration(readBack, message)) {
            error = fmt::format("the patcher would refuse the configuration: {}", message);
            return std::nullopt;
        }
        if (std::string warning = gameExecutableWarning(readBack, publishedKeys); !warning.empty()) {
            summary.warnings.push_back(std::move(warning));
        }
    }

    // Commit: game files, then the manifest, then the configuration that names it.
    for (const PlannedFile& entry : planned) {
        if (entry.staged.empty()) {
            continue;
        }
        std::string moveError;
        fs::create_directories(entry.target.parent_path(), code);
        if (code || !platform::atomicReplace(entry.staged, entry.target, &moveError)) {
            error = fmt::format(
                "publish stopped while moving '{}' into place ({}); the CDN folder still names the "
                "previous manifest; run publish again",
                entry.file->publishedText, code ? code.message() : moveError);
            return std::nullopt;
        }
    }
    // Patcher builds before the configuration, whose "version" may announce them.
    for (const PlannedPatcher& patcher : patchers) {
        std::string moveError;
        if (!platform::atomicReplace(patcher.staged, patcher.target, &moveError)) {
            error = fmt::format(
                "publish stopped while moving the patcher build into place as '{}' ({}); run publish "
                "again",
                patcher.target.filename().string(), moveError);
            return std::nullopt;
        }
    }
    std::string moveError;
    fs::create_directories(manifestTarget->parent_path(), code);
    if (code || !platform::atomicReplace(stagedManifest, *manifestTarget, &moveError)) {
        error = fmt::format("publish stopped while moving the manifest into place ({}); run publish again",
                            code ? code.message() : moveError);
        return std::nullopt;
    }
    if (!platform::atomicReplace(stagedConfig, *configTarget, &moveError)) {
        error = fmt::format("publish stopped while moving config.json into place ({}); run publish again", moveError);
        return std::nullopt;
    }
    return summary;
}

}  // namespace quenra::cdn
