/*
 * Reads a manifest from the CDN folder the way the patcher would, and turns it into what the
 * history and the live switch need. loadLiveRelease follows config.json's manifest_file into
 * loadRelease. The resulting LoadedRelease carries the parsed manifest plus the SHA-256 and size
 * of its exact bytes. recordOf and releaseIsComplete work from that struct. switchLiveConfig
 * writes staged copies, flushes the file system, and then replaces the signature before
 * config.json.
 */
#include "live_release.h"

#include "release_signing.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "cdn_files.h"
#include "cdn_layout.h"
#include "patch/file_validator.h"
#include "patch/safe_path.h"
#include "platform/files.h"
#include "test_hook.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;

std::optional<LoadedRelease> loadRelease(const fs::path& cdnRoot, const std::string& name, std::string& error) {
    const std::optional<fs::path> relative = patch::pathFromNetworkText(name);
    const std::optional<fs::path> path =
        relative && patch::isSafeRelativePath(*relative) ? patch::resolveBelow(cdnRoot, *relative) : std::nullopt;
    if (!path) {
        error = fmt::format("the manifest name '{}' is not a safe path in the CDN folder", name);
        return std::nullopt;
    }
    const std::optional<std::string> text = readSmallFile(*path, error);
    if (!text) {
        return std::nullopt;
    }
    const nlohmann::json document = nlohmann::json::parse(*text, nullptr, false);
    // Preset so that invalid JSON reports this text; when parsing succeeded, buildManifest writes
    // its own reason into message on refusal.
    std::string message = "it is not valid JSON";
    std::optional<patch::Manifest> manifest =
        document.is_discarded() ? std::nullopt : patch::buildManifest(document, message);
    if (!manifest) {
        error = fmt::format("the manifest '{}' is refused: {}", name, message);
        return std::nullopt;
    }
    // The hash and size are taken from the exact text that was read, so the record identifies
    // those bytes and not a re-serialised document.
    return LoadedRelease{name, std::move(*manifest), sha256Hex(*text), text->size()};
}

std::optional<LoadedRelease> loadLiveRelease(const fs::path& cdnRoot, std::string& error) {
    std::error_code code;
    // With no config.json the result is nullopt while error is left untouched, which callers read
    // as "nothing is live yet" rather than as a failure.
    if (!fs::exists(cdnRoot / layout::kConfigName, code)) {
        return std::nullopt;
    }
    const std::optional<nlohmann::ordered_json> config = readJsonObject(cdnRoot / layout::kConfigName, error);
    if (!config) {
        return std::nullopt;
    }
    const auto it = config->find("manifest_file");
    // A manifest_file that is present but not a string is refused in the same way as a missing
    // one.
    if (it == config->end() || !it->is_string()) {
        error = "config.json names no manifest_file";
        return std::nullopt;
    }
    return loadRelease(cdnRoot, it->get<std::string>(), error);
}

std::string cdnObjectOf(const patch::ManifestFile& file) {
    // An empty objectPath marks the older layout, where the bytes are read from the file's
    // published path.
    return util::genericText(file.objectPath.empty() ? file.remotePath : file.objectPath);
}

ReleaseRecord recordOf(const LoadedRelease& release, std::int64_t publishedAt) {
    ReleaseRecord record;
    record.version = release.manifest.version;
    record.manifest = release.manifestName;
    record.manifestSha256 = release.manifestSha256;
    record.manifestSize = release.manifestSize;
    // legacy becomes true as soon as any file lacks an object path. replacedAt and staged keep
    // their defaults, so a new record counts as neither replaced nor staged until reconciliation
    // or a caller sets them.
    record.files = release.manifest.files.size();
    for (const patch::ManifestFile& file : release.manifest.files) {
        record.bytes += file.size;
        record.legacy = record.legacy || file.objectPath.empty();
    }
    record.publishedAt = publishedAt;
    return record;
}

bool releaseIsComplete(const fs::path& cdnRoot, const LoadedRelease& release, std::string& error) {
    for (const patch::ManifestFile& file : release.manifest.files) {
        const std::string name = cdnObjectOf(file);
        const std::optional<fs::path> path = patch::resolveBelow(cdnRoot, *patch::pathFromNetworkText(name));
        std::error_code code;
        // The checks short-circuit: a path that did not resolve, a non-regular file, or a size
        // that differs from the manifest fails before any hashing.
        const bool sized = path && fs::is_regular_file(*path, code) && fs::file_size(*path, code) == file.size;
        // Only files of the older layout are hashed, and the hash must equal the manifest's hash;
        // objects pass on size alone. The first failing file ends the check.
        if (!sized || (file.objectPath.empty() && patch::hashFile(*path, {}) != file.hash)) {
            error = fmt::format("'{}' of release {} is missing or holds other bytes", name, release.manifest.version);
            return false;
        }
    }
    return true;
}

bool switchLiveConfig(const fs::path& cdnRoot, const fs::path& stagingFolder, const std::string& configText,
                      const std::string& signatureText, std::string& error) {
    const fs::path staged = stagingFolder / layout::kConfigName;
    const fs::path stagedSignature = stagingFolder / kSignatureName;
    // The signature file is written only for a signed release; an empty signatureText leaves any
    // existing config.json.sig as it is.
    if (!writeTextFile(staged, configText, error) ||
        (!signatureText.empty() && !writeTextFile(stagedSignature, signatureText, error))) {
        return false;
    }
    std::string flushError;
    // The flush covers the file system of the CDN folder, so the objects, the manifest and both
    // staged files are durable before anything live is replaced.
    if (!platform::flushFileSystemOf(cdnRoot, &flushError)) {
        error = fmt::format("cannot flush the CDN folder to disk: {}", flushError);
        return false;
    }
    testHookStep("flushed");
    // The signature is replaced before config.json; if this step fails, config.json has not been
    // touched and the previous release is still the live one.
    if (!signatureText.empty() && !platform::atomicReplace(stagedSignature, cdnRoot / kSignatureName, &flushError)) {
        error = fmt::format("cannot replace {}: {}; the previous release stays live", kSignatureName, flushError);
        return false;
    }
    if (!platform::atomicReplace(staged, cdnRoot / layout::kConfigName, &flushError)) {
        error = fmt::format("cannot replace config.json: {}; the previous release stays live", flushError);
        return false;
    }
    // The test hooks mark the points between the flush and the switches, so a test can stop the
    // command at each of them.
    testHookStep("switched");
    return true;
}

}  // namespace quenra::cdn
