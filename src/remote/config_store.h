#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "patch/manifest.h"
#include "remote/cdn_client.h"
#include "remote/configuration.h"
#include "remote/release_info.h"
#include "remote/release_trust.h"

// The active remote configuration for the whole run, with its last-known-good cache, and the
// loading of the update manifest it names.
namespace quenra::remote {

inline constexpr std::string_view kConfigObjectName = "config.json";
inline constexpr std::string_view kConfigCacheFileName = "config-cache.json";
inline constexpr std::size_t kMaxConfigurationBytes = 1048576;
inline constexpr std::size_t kMaxManifestBytes = 67108864;
// The whole exchange for the configuration (and its signature), and for the manifest: past it the
// server counts as failed, however slowly it still answers, and the fallbacks apply.
inline constexpr std::chrono::milliseconds kConfigurationBudget{20000};
inline constexpr std::chrono::milliseconds kManifestBudget{120000};
// A signed configuration's signature object is "<configuration object><kSignatureSuffix>"; its
// cache is "<cache file><kSignedCacheSuffix>", the signature lines followed by the exact bytes.
inline constexpr std::string_view kSignatureSuffix = ".sig";
inline constexpr std::string_view kSignedCacheSuffix = ".signed";

// Writes `document` (2-space indentation) to `cachePath` through "<cachePath>.tmp" and one atomic,
// durable replace, so the old cache stays whole until the new one is complete. Failures cost only
// a WARN line naming `kind` ("configuration").
void persistJsonCache(const nlohmann::json& document, const std::filesystem::path& cachePath, std::string_view kind);
// The same for text kept byte for byte.
void persistTextCache(std::string_view text, const std::filesystem::path& cachePath, std::string_view kind);

// Reads and parses a cache file of 1 to 1,048,576 bytes. Answers true with `document`, or false
// with the reason in `error`.
bool readCachedJson(const std::filesystem::path& cachePath, nlohmann::json& document, std::string& error);

// Created by the start-up sequence before the loader thread starts. loadConfiguration runs once on
// the loader thread before any reader exists; afterwards the document is read-only and every read
// operation, and loadManifest, may run on any thread without a lock.
class ConfigStore {
public:
    // `baseUrl`: this store's copy of the CDN base URL. `cacheFile`: where the last-known-good copy
    // lives (tempRoot / kConfigCacheFileName in the program). `pause`: sleeps between fetch
    // attempts (empty: really sleep).
    ConfigStore(std::string baseUrl, std::filesystem::path cacheFile, CdnClient::PauseFunction pause = {});

    // Fetches and validates the configuration, caching it; falls back to the cached copy when the
    // remote one cannot be had. Answers whether a configuration is active. After false, lastError()
    // holds the whole reason; after true with the cache, the remote reason.
    // Ends early, without the cache, once `stop` is requested.
    bool loadConfiguration(std::string_view objectName, std::stop_token stop = {});

    // From now on only releases signed by `trust`'s keys are accepted: the configuration (remote
    // and cached) must carry a valid signature, a serial no lower than any accepted before and no
    // past expiry; the manifest must match the configuration's pin and name a SHA-256 per file.
    // Called before loadConfiguration.
    void requireSignedReleases(ReleaseTrust trust) { trust_.emplace(std::move(trust)); }
    bool requiresSignedReleases() const { return trust_.has_value(); }
    // The active signed release's data (nothing without release keys).
    const std::optional<ReleaseInfo>& release() const { return release_; }

    // The time limits of the configuration's and the manifest's exchanges (tests shorten them).
    struct FetchBudgets {
        std::chrono::milliseconds configuration = kConfigurationBudget;
        std::chrono::milliseconds manifest = kManifestBudget;
    };
    void setFetchBudgets(FetchBudgets budgets) { budgets_ = budgets; }

    const std::string& lastError() const { return lastError_; }
    bool usedCachedConfiguration() const { return usedCache_; }
    // Why the remote release was refused by the release rules (nothing when it was not, or when it
    // simply could not be had): the player is told, on the card over the cached release or in the
    // error without one.
    const std::optional<ReleaseRefusal>& refusedRelease() const { return refusedRelease_; }

    // The manifest named by the active configuration, built and validated; nothing on any failure,
    // which is logged here as one ERROR line. Called on the manifest worker's thread.
    std::optional<patch::Manifest> loadManifest(std::stop_token stop = {}) const;
    // Whether the last loadManifest failed because the update server could not be had (no answer,
    // a timeout, a server error) rather than for what it answered. Same thread as loadManifest.
    bool manifestUnreachable() const { return manifestUnreachable_; }

    // The fetch half of loadManifest: the parsed, size-checked manifest document, or nothing with
    // the text of the ERROR line in `error`.
    std::optional<nlohmann::json> fetchManifestDocument(std::string& error, std::stop_token stop = {}) const;

    // Read operations on the active document (null until one was accepted).
    std::vector<Slide> slides() const { return readSlides(document_); }
    std::optional<GameLaunchInfo> gameLaunchInfo() const { return readGameLaunchInfo(document_); }
    std::vector<std::string> managedFolders() const { return readManagedFolders(document_); }
    std::string stringOr(std::string_view key, std::string_view fallback) const {
        return readStringOr(document_, key, fallback);
    }
    std::string remoteVersion() const { return readRemoteVersion(document_); }
    std::optional<std::string> manifestName() const { return readManifestName(document_); }
    const nlohmann::json& document() const { return document_; }

    const std::filesystem::path& cacheFile() const { return cacheFile_; }
    const CdnClient& cdn() const { return cdn_; }

private:
    // The remote copy, parsed and validated; nothing with the first cause in `error`.
    std::optional<nlohmann::json> fetchRemoteConfiguration(std::string_view objectName, std::string& error,
                                                           const platform::TransferBounds& bounds) const;
    // The same for a patcher with release keys: signature and release checks, then the signed cache.
    std::optional<nlohmann::json> fetchSignedConfiguration(std::string_view objectName, std::string& error,
                                                           const platform::TransferBounds& bounds);
    // The signed cache, checked exactly like a remote copy.
    std::optional<nlohmann::json> readSignedCache(std::string& error);
    // `configuration`'s bytes checked against `signature`, parsed, validated and held to the
    // release rules; on success the release is remembered and its serial recorded.
    std::optional<nlohmann::json> acceptSignedConfiguration(std::string_view configuration, std::string_view signature,
                                                            std::string& error, ReleaseRefusal* refusal = nullptr);
    // The signed cache's serial joins the rollback floor, so a lost or damaged record cannot lower it.
    void restoreFloorFromSignedCache() const;
    std::filesystem::path signedCacheFile() const;
    // Whether the manifest's bytes are the ones the signed configuration pins.
    bool matchesPinnedManifest(std::string_view body, std::string& error) const;

    CdnClient cdn_;
    std::filesystem::path cacheFile_;
    nlohmann::json document_;
    std::string lastError_;
    bool usedCache_ = false;
    std::optional<ReleaseTrust> trust_;
    std::optional<ReleaseInfo> release_;
    std::optional<ReleaseRefusal> refusedRelease_;
    FetchBudgets budgets_;
    mutable bool manifestUnreachable_ = false;
};

}  // namespace quenra::remote
