#include "remote/config_store.h"

#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "diag/log.h"
#include "platform/files.h"
#include "remote/json_document.h"

namespace quenra::remote {

void persistJsonCache(const nlohmann::json& document, const std::filesystem::path& cachePath, std::string_view kind) {
    try {
        auto temporary = cachePath;
        temporary += ".tmp";
        // Serialise first: a document that cannot be written leaves no file behind.
        const std::string text = document.dump(2);
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            diag::logWarn("Unable to create the {} cache", kind);
            return;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        out.close();
        if (!out || !platform::atomicReplace(temporary, cachePath)) {
            diag::logWarn("Unable to commit the {} cache", kind);
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
        }
    } catch (const std::exception& failure) {
        diag::logWarn("Unable to persist the {} cache: {}", kind, failure.what());
    }
}

bool readCachedJson(const std::filesystem::path& cachePath, nlohmann::json& document, std::string& error) {
    std::error_code code;
    const std::uintmax_t size = std::filesystem::file_size(cachePath, code);
    if (code) {
        error = fmt::format("unable to inspect cache: {}", code.message());
        return false;
    }
    if (size < 1 || size > kMaxConfigurationBytes) {
        error = fmt::format("cached JSON has an invalid size ({})", size);
        return false;
    }
    std::ifstream in(cachePath, std::ios::binary);
    if (!in.is_open()) {
        error = "unable to open cached configuration";
        return false;
    }
    // Never read more than the limit, even if the file grew since its size was taken.
    std::string text(kMaxConfigurationBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || text.size() > kMaxConfigurationBytes) {
        error = fmt::format("unable to parse cached configuration: {}",
                            in.bad() ? "read error" : "the file grew past the size limit");
        return false;
    }
    std::string parseError;
    if (!parseJsonDocument(text, document, parseError)) {
        error = fmt::format("unable to parse cached configuration: {}", parseError);
        return false;
    }
    return true;
}

ConfigStore::ConfigStore(std::string baseUrl, std::filesystem::path cacheFile, CdnClient::PauseFunction pause)
    : cdn_(std::move(baseUrl), std::move(pause)), cacheFile_(std::move(cacheFile)) {}

std::optional<nlohmann::json> ConfigStore::fetchRemoteConfiguration(std::string_view objectName,
                                                                    std::string& error) const {
    std::string body;
    if (!cdn_.fetch(objectName, kMaxConfigurationBytes, body, error)) return std::nullopt;
    if (body.empty() || body.size() > kMaxConfigurationBytes) {
        error = fmt::format("remote configuration has an invalid size ({})", body.size());
        return std::nullopt;
    }
    nlohmann::json document;
    if (!parseJsonDocument(body, document, error)) return std::nullopt;
    if (!validateConfiguration(document, error)) return std::nullopt;
    return document;
}

bool ConfigStore::loadConfiguration(std::string_view objectName) {
    lastError_.clear();
    usedCache_ = false;

    std::string remoteError;
    if (auto remote = fetchRemoteConfiguration(objectName, remoteError)) {
        document_ = std::move(*remote);
        persistJsonCache(document_, cacheFile_, "configuration");
        diag::logInfo("Remote configuration loaded and validated from the public CDN");
        return true;
    }

    lastError_ = fmt::format("remote configuration error: {}", remoteError);
    diag::logLine("WARN", lastError_);

    nlohmann::json cached;
    std::string cacheError;
    if (readCachedJson(cacheFile_, cached, cacheError) && validateConfiguration(cached, cacheError)) {
        document_ = std::move(cached);
        usedCache_ = true;
        diag::logWarn("Using the last known good cached configuration");
        return true;
    }
    lastError_ = fmt::format("{}; cache fallback failed: {}", lastError_, cacheError);
    diag::logLine("ERROR", lastError_);
    return false;
}

std::optional<nlohmann::json> ConfigStore::fetchManifestDocument(std::string& error) const {
    const auto name = manifestName();
    if (!name) {
        error = "No valid manifest file is specified in the active configuration";
        return std::nullopt;
    }
    std::string body;
    if (!cdn_.fetch(*name, kMaxManifestBytes, body, error)) return std::nullopt;
    if (body.empty() || body.size() > kMaxManifestBytes) {
        error = fmt::format("remote manifest has an invalid size ({})", body.size());
        return std::nullopt;
    }
    nlohmann::json document;
    std::string parseError;
    if (!parseJsonDocument(body, document, parseError)) {
        error = fmt::format("remote manifest processing failed: {}", parseError);
        return std::nullopt;
    }
    return document;
}

std::optional<patch::Manifest> ConfigStore::loadManifest() const {
    std::string error;
    const auto document = fetchManifestDocument(error);
    if (!document) {
        diag::logLine("ERROR", error);
        return std::nullopt;
    }
    try {
        std::string message;
        auto manifest = patch::buildManifest(*document, message);
        if (!manifest) {
            diag::logError("remote manifest validation failed: {}", message);
            return std::nullopt;
        }
        diag::logInfo("Remote manifest loaded and validated from the public CDN");
        return manifest;
    } catch (const std::exception& failure) {
        diag::logError("remote manifest processing failed: {}", failure.what());
        return std::nullopt;
    }
}

}  // namespace quenra::remote
