/*
 * Loads the run's remote configuration, falls back to a local cache, and fetches the manifest the
 * configuration names. Without release trust, loadConfiguration fetches, parses and validates the
 * JSON and rewrites the plain cache on success. With trust, it first raises the rollback floor
 * from the signed cache, then fetches the document and its ".sig" object and accepts them through
 * acceptSignedConfiguration, caching signature and exact bytes together. Both caches are written
 * through a temporary file and an atomic replace, and read back within readCacheText's size
 * bounds. loadManifest fetches the manifest under its own budget; for a signed release its bytes
 * must match the pinned size and SHA-256.
 */
#include "remote/config_store.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include <fmt/format.h>

#include "diag/log.h"
#include "platform/crypto.h"
#include "platform/files.h"
#include "remote/release_signature.h"
#include "remote/json_document.h"
#include "util/text.h"

namespace quenra::remote {

// Writes the whole text to "<cachePath>.tmp" and only then replaces cachePath, so a failed write
// leaves the previous cache as it was. Failures only log and never reach the caller.
void persistTextCache(std::string_view text, const std::filesystem::path& cachePath, std::string_view kind) {
    try {
        auto temporary = cachePath;
        temporary += ".tmp";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out.is_open()) {
            diag::logWarn("Unable to create the {} cache", kind);
            return;
        }
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing first flushes the stream, so a write error that only shows at flush is still
        // caught by the !out test.
        out.close();
        if (!out || !platform::atomicReplace(temporary, cachePath)) {
            diag::logWarn("Unable to commit the {} cache", kind);
            std::error_code ignored;
            // The error_code overload keeps a failed removal of the leftover temporary from
            // throwing.
            std::filesystem::remove(temporary, ignored);
        }
    } catch (const std::exception& failure) {
        // Path operations and the stream may throw; any std::exception is logged and the cache
        // file stays untouched.
        diag::logWarn("Unable to persist the {} cache: {}", kind, failure.what());
    }
}

// dump throws on content it cannot serialise, such as a string with invalid UTF-8 under nlohmann's
// default error handler; that costs only a WARN line here.
void persistJsonCache(const nlohmann::json& document, const std::filesystem::path& cachePath, std::string_view kind) {
    std::string text;
    try {
        // Serialise first: a document that cannot be written leaves no file behind.
        text = document.dump(2);
    } catch (const std::exception& failure) {
        diag::logWarn("Unable to persist the {} cache: {}", kind, failure.what());
        return;
    }
    persistTextCache(text, cachePath, kind);
}

namespace {

// A cache file of 1 to `limit` bytes, read whole.
bool readCacheText(const std::filesystem::path& cachePath, std::size_t limit, std::string& text, std::string& error) {
    std::error_code code;
    // A missing file fails here, with the file_size error message as the reason.
    const std::uintmax_t size = std::filesystem::file_size(cachePath, code);
    if (code) {
        error = fmt::format("unable to inspect cache: {}", code.message());
        return false;
    }
    // The 1..limit bounds reject an empty file and an oversized one before any byte is read; with
    // limit 1,048,576, a 1,048,577-byte file is refused.
    if (size < 1 || size > limit) {
        error = fmt::format("cached JSON has an invalid size ({})", size);
        return false;
    }
    std::ifstream in(cachePath, std::ios::binary);
    if (!in.is_open()) {
        error = "unable to open cached configuration";
        return false;
    }
    // Never read more than the limit, even if the file grew since its size was taken.
    text.assign(limit + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // gcount is the number of bytes actually read. A short read at end of file is expected, so
    // only bad() counts as an error, and reading limit+1 bytes means the file grew after the size
    // check.
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (in.bad() || text.size() > limit) {
        error = fmt::format("unable to parse cached configuration: {}",
                            in.bad() ? "read error" : "the file grew past the size limit");
        return false;
    }
    return true;
}

}  // namespace

// Only reads and parses; validating against the configuration rules is left to the caller, as
// loadConfiguration does.
bool readCachedJson(const std::filesystem::path& cachePath, nlohmann::json& document, std::string& error) {
    std::string text;
    if (!readCacheText(cachePath, kMaxConfigurationBytes, text, error)) return false;
    std::string parseError;
    if (!parseJsonDocument(text, document, parseError)) {
        error = fmt::format("unable to parse cached configuration: {}", parseError);
        return false;
    }
    return true;
}

ConfigStore::ConfigStore(std::string baseUrl, std::filesystem::path cacheFile, CdnClient::PauseFunction pause)
    : cdn_(std::move(baseUrl), std::move(pause)), cacheFile_(std::move(cacheFile)) {}

// Used only without release trust. The steps run in order (size, parse, validateConfiguration), so
// the first failing step's text is the one left in error.
std::optional<nlohmann::json> ConfigStore::fetchRemoteConfiguration(std::string_view objectName, std::string& error,
                                                                    const platform::TransferBounds& bounds) const {
    std::string body;
    if (!cdn_.fetch(objectName, kMaxConfigurationBytes, body, error, bounds)) return std::nullopt;
    if (body.empty() || body.size() > kMaxConfigurationBytes) {
        error = fmt::format("remote configuration has an invalid size ({})", body.size());
        return std::nullopt;
    }
    nlohmann::json document;
    if (!parseJsonDocument(body, document, error)) return std::nullopt;
    if (!validateConfiguration(document, error)) return std::nullopt;
    return document;
}

// Appends kSignedCacheSuffix to the plain cache path, so the two caches sit side by side.
std::filesystem::path ConfigStore::signedCacheFile() const {
    auto path = cacheFile_;
    path += kSignedCacheSuffix;
    return path;
}

std::optional<nlohmann::json> ConfigStore::acceptSignedConfiguration(std::string_view configuration,
                                                                     std::string_view signature, std::string& error,
                                                                     ReleaseRefusal* refusal) {
    std::string reason;
    nlohmann::json document;
    std::optional<ReleaseInfo> release;
    // The signature is checked over the exact received bytes first, so a document that fails it is
    // never parsed.
    if (!trust_->verifySignature(configuration, signature, reason)) {
        if (refusal) *refusal = ReleaseRefusal::UnsignedOrAltered;
    } else if (parseJsonDocument(configuration, document, error) && validateConfiguration(document, error) &&
               (release = trust_->checkRelease(document, reason, refusal))) {
        // The serial is recorded and release_ set only after every check passed; otherwise
        // checkRelease leaves its reason and refusal behind.
        trust_->recordAcceptedSerial(release->serial);
        release_ = std::move(release);
        return document;
    }
    // Only trust checks fill reason and get the "release refused:" prefix. A parse or validation
    // failure keeps its own text in error, which lets fetchSignedConfiguration tell refusals from
    // broken documents.
    if (!reason.empty()) {
        error = fmt::format("release refused: {}", reason);
        diag::logLine("ERROR", error);
    }
    return std::nullopt;
}

std::optional<nlohmann::json> ConfigStore::fetchSignedConfiguration(std::string_view objectName, std::string& error,
                                                                    const platform::TransferBounds& bounds) {
    std::string body;
    if (!cdn_.fetch(objectName, kMaxConfigurationBytes, body, error, bounds)) return std::nullopt;
    // The signature object is the configuration's name plus ".sig", fetched with the same bounds
    // as the configuration.
    const std::string signatureName = fmt::format("{}{}", objectName, kSignatureSuffix);
    std::string signature;
    std::string fetchError;
    // A signature that cannot be fetched counts as an unsigned release, not as a network failure,
    // so refusedRelease_ is set.
    if (!cdn_.fetch(signatureName, kMaxSignatureTextBytes, signature, fetchError, bounds)) {
        error = fmt::format("release refused: unsigned ({}: {})", signatureName, fetchError);
        diag::logLine("ERROR", error);
        refusedRelease_ = ReleaseRefusal::UnsignedOrAltered;
        return std::nullopt;
    }
    ReleaseRefusal refusal{};
    std::string acceptError;
    auto document = acceptSignedConfiguration(body, signature, acceptError, &refusal);
    if (!document) {
        // Only trust refusals set refusedRelease_; a malformed or invalid document does not.
        if (acceptError.starts_with("release refused:")) refusedRelease_ = refusal;
        error = std::move(acceptError);
        return std::nullopt;
    }
    // The cache keeps the signature with the exact bytes (signify's embedded form).
    persistTextCache(signature + body, signedCacheFile(), "configuration");
    return document;
}

// Does nothing when the cache is missing, unreadable, unsplittable, badly signed or unparsable.
// Only the serial of a verified cache is used, without validation or expiry checks. It runs before
// the remote fetch, so the remote copy's release check already compares against that serial.
void ConfigStore::restoreFloorFromSignedCache() const {
    std::string text;
    std::string error;
    std::error_code code;
    if (!std::filesystem::exists(signedCacheFile(), code) ||
        !readCacheText(signedCacheFile(), kMaxConfigurationBytes + kMaxSignatureTextBytes, text, error)) {
        return;
    }
    const std::optional<EmbeddedSignature> parts = splitEmbeddedSignature(text, error);
    nlohmann::json document;
    std::string reason;
    if (!parts || !trust_->verifySignature(parts->message, parts->signatureText, reason) ||
        !parseJsonDocument(parts->message, document, error)) {
        return;
    }
    const std::optional<ReleaseInfo> release = readReleaseInfo(document, error);
    // Serials from another channel are left out of this channel's floor.
    if (release && release->channel == trust_->channel()) trust_->raiseFloor(release->serial, "the signed cache");
}

// The size limit is the configuration limit plus the signature limit, since the file holds both.
// After the split, the parts go through the same acceptSignedConfiguration as a download, which
// can set release_ and record the serial.
std::optional<nlohmann::json> ConfigStore::readSignedCache(std::string& error) {
    std::string text;
    if (!readCacheText(signedCacheFile(), kMaxConfigurationBytes + kMaxSignatureTextBytes, text, error)) {
        return std::nullopt;
    }
    std::string splitError;
    const std::optional<EmbeddedSignature> parts = splitEmbeddedSignature(text, splitError);
    if (!parts) {
        // A cache that cannot be split is reported and logged as a refused release.
        error = fmt::format("release refused: bad signature on the cached configuration ({})", splitError);
        diag::logLine("ERROR", error);
        return std::nullopt;
    }
    return acceptSignedConfiguration(parts->message, parts->signatureText, error);
}

// Resets all per-load state first, so a repeated call never reports the previous load's cache use,
// release or refusal.
bool ConfigStore::loadConfiguration(std::string_view objectName, std::stop_token stop) {
    lastError_.clear();
    usedCache_ = false;
    release_.reset();
    refusedRelease_.reset();
    if (trust_) restoreFloorFromSignedCache();

    // One bounds object covers the whole remote exchange: the configuration and, when signed, its
    // signature.
    const platform::TransferBounds bounds = platform::TransferBounds::within(budgets_.configuration, stop);
    std::string remoteError;
    if (auto remote = trust_ ? fetchSignedConfiguration(objectName, remoteError, bounds)
                             : fetchRemoteConfiguration(objectName, remoteError, bounds)) {
        document_ = std::move(*remote);
        // A signed configuration was already cached with its signature inside
        // fetchSignedConfiguration; only the unsigned path writes the plain JSON cache.
        if (!trust_) persistJsonCache(document_, cacheFile_, "configuration");
        diag::logInfo("Remote configuration loaded and validated from the public CDN");
        return true;
    }

    lastError_ = fmt::format("remote configuration error: {}", remoteError);
    diag::logLine("WARN", lastError_);
    // A stop request skips the cache fallback, leaving lastError_ with the remote reason only.
    if (stop.stop_requested()) return false;

    nlohmann::json cached;
    std::string cacheError;
    std::optional<nlohmann::json> signedCache;
    // With trust, the signed cache is checked exactly like a download. Without trust, the plain
    // cache is parsed and then validated. signedCache is assigned inside the condition so its
    // document can be moved out below.
    if (trust_ ? bool(signedCache = readSignedCache(cacheError))
               : readCachedJson(cacheFile_, cached, cacheError) && validateConfiguration(cached, cacheError)) {
        if (signedCache) cached = std::move(*signedCache);
        document_ = std::move(cached);
        usedCache_ = true;
        diag::logWarn("Using the last known good cached configuration");
        return true;
    }
    // Both reasons end up in one text, the remote one first.
    lastError_ = fmt::format("{}; cache fallback failed: {}", lastError_, cacheError);
    diag::logLine("ERROR", lastError_);
    return false;
}

// Both the byte count and the hex SHA-256 must equal the pinned values. A failed hash shows as
// "unknown" in the error text.
bool ConfigStore::matchesPinnedManifest(std::string_view body, std::string& error) const {
    const auto digest = platform::sha256Of({reinterpret_cast<const unsigned char*>(body.data()), body.size()});
    const std::string sha256 = digest ? hexText(digest->data(), digest->size()) : std::string("unknown");
    if (release_ && body.size() == release_->manifestSize && sha256 == release_->manifestSha256) return true;
    error = release_ ? fmt::format("release refused: manifest mismatch (expected {} bytes with SHA-256 {}, got {} "
                                   "bytes with SHA-256 {})",
                                   release_->manifestSize, release_->manifestSha256, body.size(), sha256)
                     : "release refused: manifest mismatch (no signed release is active)";
    return false;
}

// For example, a pinned size of 5000 sets the limit to 5000. A 6000-byte answer then trips the CDN
// client's byte limit, counts as a definite answer, and becomes "release refused: manifest
// mismatch (...)".
std::optional<nlohmann::json> ConfigStore::fetchManifestDocument(std::string& error, std::stop_token stop) const {
    const auto name = manifestName();
    if (!name) {
        error = "No valid manifest file is specified in the active configuration";
        return std::nullopt;
    }
    // A signed release pins its manifest: more than the pinned size is never read.
    const std::size_t limit =
        release_ ? static_cast<std::size_t>(std::min<std::uint64_t>(release_->manifestSize, kMaxManifestBytes))
                 : kMaxManifestBytes;
    std::string body;
    std::optional<bool> unreachable;
    if (!cdn_.fetch(*name, limit, body, error, platform::TransferBounds::within(budgets_.manifest, stop),
                    &unreachable)) {
        // If fetch never set the flag, for example because the manifest name made an invalid URL,
        // the failure counts as not unreachable.
        manifestUnreachable_ = unreachable.value_or(false);
        if (release_ && !manifestUnreachable_) error = fmt::format("release refused: manifest mismatch ({})", error);
        return std::nullopt;
    }
    if (body.empty() || body.size() > kMaxManifestBytes) {
        error = fmt::format("remote manifest has an invalid size ({})", body.size());
        return std::nullopt;
    }
    // With trust, the bytes are held to the pin before parsing, so bytes outside the pin are never
    // parsed; this also refuses when trust exists but no signed release is active.
    if (trust_ && !matchesPinnedManifest(body, error)) return std::nullopt;
    nlohmann::json document;
    std::string parseError;
    if (!parseJsonDocument(body, document, parseError)) {
        error = fmt::format("remote manifest processing failed: {}", parseError);
        return std::nullopt;
    }
    return document;
}

// Resets the mutable flag first, so manifestUnreachable() always describes this call.
std::optional<patch::Manifest> ConfigStore::loadManifest(std::stop_token stop) const {
    manifestUnreachable_ = false;
    std::string error;
    const auto document = fetchManifestDocument(error, stop);
    if (!document) {
        diag::logLine("ERROR", error);
        return std::nullopt;
    }
    // Exceptions from buildManifest, like its refusal, end in one ERROR line and no manifest.
    try {
        std::string message;
        auto manifest = patch::buildManifest(*document, message);
        if (!manifest) {
            diag::logError("remote manifest validation failed: {}", message);
            return std::nullopt;
        }
        // With trust, every entry must carry a hash, and the first empty one refuses the whole
        // manifest.
        for (patch::ManifestFile& file : manifest->files) {
            if (!trust_) {
                file.sha256.clear();  // only a signed manifest's hashes are worth the time
            } else if (file.sha256.empty()) {
                diag::logError("release refused: manifest mismatch (the entry {} carries no valid SHA-256)",
                               util::genericText(file.remotePath));
                return std::nullopt;
            }
        }
        diag::logInfo("Remote manifest loaded and validated from the public CDN");
        return manifest;
    } catch (const std::exception& failure) {
        diag::logError("remote manifest processing failed: {}", failure.what());
        return std::nullopt;
    }
}

}  // namespace quenra::remote
