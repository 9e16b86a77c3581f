#include "app/run_patcher.h"

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app/event_pump.h"
#include "app/frame_scheduler.h"
#include "app/exit_watchdog.h"
#include "app/instance_guard.h"
#include "app/news_mailbox.h"
#include "app/running_patcher.h"
#include "app/version.h"
#include "app/working_directories.h"
#include "build_config.h"
#include "diag/fatal.h"
#include "diag/log.h"
#include "news/news_client.h"
#include "patch/asset_fetch.h"
#include "patch/download_manager.h"
#include "patch/patch_run_state.h"
#include "patch/patch_workers.h"
#include "platform/thread.h"
#include "platform/elevation.h"
#include "platform/paths.h"
#include "platform/process_info.h"
#include "platform/self_update.h"
#include "remote/cdn_client.h"
#include "remote/config_store.h"
#include "render/loading_frame.h"
#include "render/patcher_window.h"
#include "ui/localization.h"
#include "ui/patcher_settings.h"
#include "ui/patcher_ui.h"
#include "ui/status_pacer.h"
#include "update/patcher_updater.h"
#include "update/patcher_version.h"
#include "update/replacement_helper.h"

namespace quenra::app {
namespace {

// A build with release keys trusts only releases they signed, on its own channel. The record of the
// highest serial accepted lives in the player's state folder, which cache cleaners leave alone; an
// elevated copy keeps the record of the player who started it. The key list was checked when the
// build was configured; should it still not read, no key matches and every release is refused.
void requireSignedReleasesWhenKeyed(remote::ConfigStore& configuration) {
    const std::optional<std::vector<remote::ReleaseKey>> keys =
        remote::ReleaseTrust::parseKeyList(build::kReleasePublicKeys);
    if (keys && keys->empty()) return;
    if (!keys) diag::logError("The release keys built into this patcher are malformed; every release is refused");
    const std::optional<std::filesystem::path> playerState = platform::invokingUserStateBase();
    const std::optional<std::filesystem::path> stateBase = playerState ? playerState : platform::userStateBase();
    const std::filesystem::path folder = stateBase ? *stateBase / "QuenraPatcher" : tempRoot();
    remote::ReleaseTrust trust(keys.value_or(std::vector<remote::ReleaseKey>{}),
                               remote::ReleaseTrust::serialFileFor(folder, build::kReleaseChannel), {},
                               build::kReleaseChannel);
    if (playerState) trust.keepRecordForInvokingUser();
    trust.adoptLegacyRecord(tempRoot() / remote::ReleaseTrust::kLegacySerialFileName);
    configuration.requireSignedReleases(std::move(trust));
}

constexpr int kStaleTempFileHours = 24;

// Cleans libcurl up when the run ends, whichever way it ends.
class CurlGlobalScope {
public:
    CurlGlobalScope() : result_(curl_global_init(CURL_GLOBAL_ALL)) {}
    ~CurlGlobalScope() {
        if (result_ == CURLE_OK) curl_global_cleanup();
    }
    CurlGlobalScope(const CurlGlobalScope&) = delete;
    CurlGlobalScope& operator=(const CurlGlobalScope&) = delete;
    CURLcode result() const { return result_; }

private:
    CURLcode result_;
};

int fatal(std::string_view userText, std::string_view details = {}) { return diag::showFatalError(userText, details); }

bool mentionsCertificateTrouble(const std::string& details) {
    return details.find("SEC_E_UNTRUSTED_ROOT") != std::string::npos ||
           details.find("certificate") != std::string::npos || details.find("Certificate") != std::string::npos;
}

// A second start raises the window through the instance channel; the UI thread acts on it here.
// The window counts as visible from its creation until hideWindow: a minimised window is unmapped,
// which SDL reports like a hidden one, yet it is still there to be restored.
void serveInstanceChannel(InstanceGuard& guard, SDL_Window* window) {
    auto* channel = guard.channel();
    if (!channel || !window) return;
    if (channel->takeRaiseRequest()) {
        diag::logInfo("A second start asked for this window; bringing it forward");
        SDL_RestoreWindow(window);
        SDL_ShowWindow(window);
        SDL_RaiseWindow(window);
    }
}

void hideWindow(InstanceGuard& guard, SDL_Window* window) {
    if (window) SDL_HideWindow(window);
    if (auto* channel = guard.channel()) channel->setWindowVisible(false);
}

void drawFrame(ui::PatcherUi& ui, render::PatcherWindow& window) {
    ui.update();
    ui.render();
    window.present();
}

// One pass of a loop that shows the page: waits for events (or the next look at the engine),
// lets the page follow them, and draws a frame only when something on screen changed. Answers
// false when the user asked to close.
bool pageLoopPass(ui::PatcherUi& ui, render::PatcherWindow& window, FrameScheduler& frames, bool busy,
                  const std::function<void()>& beforeDraw) {
    SDL_Window* sdlWindow = window.window();
    bool received = false;
    if (!pumpEvents(&window, &ui, frames.waitMs(FrameScheduler::Clock::now(), windowVisible(sdlWindow), busy),
                    &received)) {
        return false;
    }
    if (const auto scale = ui.takeUiScaleRequest()) {
        window.setScalePreference(*scale);
        if (window.refreshScale()) ui.setPixelScale(window.scale());
    }
    if (beforeDraw) beforeDraw();
    ui.update();
    if (received || ui.needsDraw()) frames.requestFrame();
    const auto now = FrameScheduler::Clock::now();
    if (frames.drawNow(now, windowVisible(sdlWindow))) {
        ui.render();
        window.present();
        frames.frameDrawn(now);
    }
    return true;
}

// No transfer is running or waiting: the plan is complete or every file has its final answer.
bool engineSettled(const patch::ProgressSnapshot& snapshot) {
    if (snapshot.idle) return false;
    return snapshot.complete() ||
           (snapshot.queuedJobs == 0 && snapshot.completedFiles + snapshot.failedFiles == snapshot.totalFiles);
}

// Moves the news result out of the mailbox once it is ready; logs and shows it.
void handOverNews(NewsMailbox& mailbox, bool& consumed, ui::PatcherUi& ui) {
    if (consumed || !mailbox.ready.load()) return;
    news::NewsResult result;
    {
        std::lock_guard lock(mailbox.mutex);
        result = std::move(mailbox.result);
        mailbox.result = {};
    }
    consumed = true;
    if (result.articles.empty()) {
        diag::logWarn("Pinned news could not be loaded: {}", result.error);
    } else if (result.fromCache) {
        diag::logWarn("News API unavailable ({}); using {} cached pinned article(s)", result.error,
                      result.articles.size());
        ui.applyPinnedArticles(result.articles);
    } else {
        diag::logInfo("Loaded {} pinned article(s) from the Quenra API", result.articles.size());
        ui.applyPinnedArticles(result.articles);
    }
}

std::string websiteRoot() {
    std::string root = build::kWebsiteUrl;
    while (!root.empty() && root.back() == '/') root.pop_back();
    return root;
}

int runWithCurl(bool updated) {
    std::string workingDirectoriesFailure;
    if (!establishWorkingDirectories(&workingDirectoriesFailure)) {
        return fatal(ui::localizeOr("message_working_folders", "Unable to initialize the patcher's working directories."),
                     workingDirectoriesFailure);
    }
    removeStaleTempFiles(kStaleTempFileHours);

    // The lock comes before the write check: a second start in a folder that needs elevation finds
    // the running patcher and raises it instead of asking for elevation once more.
    std::optional<InstanceGuard> instanceSlot;
    instanceSlot.emplace(platform::InstanceLock::defaultLockFile(tempRoot()),
                         InstanceWaitLimits{.successor = updated});
    if (!instanceSlot->isFirst()) {
        diag::logInfo("A patcher instance is already running");
        if (!bringExistingWindowForward(platform::InstanceLock::defaultLockFile(tempRoot()))) {
            diag::showWarning(ui::localizeOr("message_instance_closing",
                                              "Another patcher instance is still closing. Wait a few seconds and try again."),
                              "Existing patcher instance did not finish shutting down within 30 seconds");
        }
        return 0;
    }

    if (!isInstallDirectoryWritable()) {
        if (platform::isProcessElevated()) {
            return fatal(ui::localizeOr("message_game_folder_not_writable",
                                        "The game directory is not writable. Check its permissions or move the game."));
        }
        diag::logInfo("Install directory is not writable; requesting elevation on demand");
        // The elevated copy is the instance from here on: it takes the lock this one lets go.
        instanceSlot.reset();
        platform::ElevationFailure failure;
        if (platform::relaunchElevated(&failure)) return 0;
        return fatal(ui::localizeOr("message_needs_permission", "The patcher needs your permission to modify the game files."),
                     platform::elevationFailureText(failure));
    }

    InstanceGuard& instance = *instanceSlot;

    const std::string cdnBaseUrl(remote::cdnBaseUrl());
    remote::ConfigStore configuration(cdnBaseUrl, tempRoot() / remote::kConfigCacheFileName);
    requireSignedReleasesWhenKeyed(configuration);

    // The engine and the patch run exist before the loader, which may start the run.
    patch::DownloadManager downloads(
        patch::DownloadSettings{.cdnBaseUrl = cdnBaseUrl, .gameRoot = installDirectory(), .tempRoot = tempRoot()});
    const std::filesystem::path patcherSettingsFile = ui::patcherSettingsPath(platform::userConfigBase());
    patch::PatchRunState runState;
    // Requested when the player closes the window: ends a manifest fetch however slow the server is.
    std::stop_source shutdown;
    const patch::ManifestSource manifestSource{
        .loadManifest = [&configuration, &shutdown] { return configuration.loadManifest(shutdown.get_token()); },
        .managedFolders = [&configuration] { return configuration.managedFolders(); },
        .releaseName = [&configuration] { return configuration.manifestName().value_or(""); },
        .manifestUnreachable = [&configuration] { return configuration.manifestUnreachable(); }};
    auto startManifestWorker = [&] {
        return platform::Thread([&](std::stop_token stop) {
            patch::runManifestWorker(downloads, manifestSource, runState, stop);
        });
    };
    platform::Thread manifestWorker;
    platform::Thread downloadWorker;
    auto startPatchRun = [&](bool fullVerification) {
        runState.fullVerificationRequested.store(fullVerification);
        manifestWorker = startManifestWorker();
        downloadWorker = platform::Thread([&](std::stop_token stop) {
            patch::runDownloadWorker(downloads, runState, stop);
        });
    };
    // Every way out before the page loop stops the run first: no file changes behind an error box.
    // The loader starts the run under this lock unless the UI thread has given it up already.
    std::mutex runStartLock;
    bool runAbandoned = false;
    auto stopPatchRun = [&] {
        {
            std::lock_guard lock(runStartLock);
            runAbandoned = true;
        }
        shutdown.request_stop();
        manifestWorker.request_stop();
        downloadWorker.request_stop();
        runState.running.store(false);
        if (manifestWorker.joinable()) manifestWorker.join();
        if (downloadWorker.joinable()) downloadWorker.join();
    };
    auto fatalAfterStart = [&](std::string_view userText, std::string_view details = {}) {
        stopPatchRun();
        return fatal(userText, details);
    };

    // Configuration on a loader thread, started before the window so that its round trips overlap
    // the window's creation; the UI thread then draws the loading frame until it is done. Unless a
    // newer patcher is announced, the loader also starts the patch run: the manifest and the first
    // bytes are on their way while the window is still being created.
    std::atomic<bool> loaderDone{false};
    bool configurationLoaded = false;
    bool updateAnnounced = false;
    bool engineReady = false;
    std::string loaderError;
    std::exception_ptr runStartFailure;  // rethrown on the UI thread, as if the run had started there
    platform::Thread loader([&](std::stop_token stop) {
        try {
            configurationLoaded = configuration.loadConfiguration(remote::kConfigObjectName, stop);
        } catch (const std::exception& error) {
            loaderError = error.what();
        } catch (...) {
            loaderError = "unknown exception";
        }
        try {
            updateAnnounced = configurationLoaded && !updated &&
                              update::isNewerPatcherVersion(kPatcherVersion, configuration.remoteVersion());
            if (configurationLoaded) engineReady = downloads.initialize();
            if (engineReady) {
                downloads.setDownloadLimit(ui::readPatcherSettings(patcherSettingsFile).downloadLimit);
                std::lock_guard lock(runStartLock);
                if (!updateAnnounced && !runAbandoned) startPatchRun(false);
            }
        } catch (...) {
            runStartFailure = std::current_exception();
        }
        loaderDone.store(true);
        wakeEventWait();  // dropped while SDL is not up yet; the loop below looks at loaderDone first
    });

    render::PatcherWindow window;
    window.setScalePreference(ui::readPatcherSettings(patcherSettingsFile).uiScalePercent);
    if (!tempRoot().empty()) window.rememberRendererFailuresIn(tempRoot() / "renderer_failures.json");
    if (!window.create()) {
        return fatalAfterStart("Unable to create the patcher window. Update the graphics driver.", window.lastError());
    }
    SDL_Window* sdlWindow = window.window();
    if (auto* channel = instance.channel()) channel->setWindowVisible(true);

    bool userQuit = false;
    // The loading frame is drawn at once and again only when the window asks for it (an event);
    // the loader ends the wait when it is done. It says what the patcher waits for, in the player's
    // language, however long the update server takes.
    const bool localized = !ui::activeLanguage().empty();
    std::optional<render::LoadingFrame> loadingFrame;
    loadingFrame.emplace(sdlWindow, window.renderer(), ui::embeddedFontFaces(), window.scale());
    const std::string loadingText = localized ? ui::localize("connecting") : std::string();
    bool loadingFrameDue = true;
    while (!loaderDone.load()) {
        bool received = false;
        if (!pumpEvents(&window, nullptr, loadingFrameDue ? 0 : 100, &received)) {
            userQuit = true;
            hideWindow(instance, sdlWindow);
            break;
        }
        serveInstanceChannel(instance, sdlWindow);
        if ((loadingFrameDue || received) && windowVisible(sdlWindow)) {
            window.clear(0.025f, 0.03f, 0.045f, 1.0f);
            loadingFrame->setPixelScale(window.scale());
            loadingFrame->draw(loadingText);
            window.present();
        }
        loadingFrameDue = false;
    }
    loadingFrame.reset();
    std::optional<ExitWatchdog> closingEarly;
    if (userQuit) closingEarly.emplace();
    loader.request_stop();
    loader.join();
    if (userQuit || runStartFailure) stopPatchRun();
    if (userQuit) return 0;
    if (runStartFailure) std::rethrow_exception(runStartFailure);

    if (!configurationLoaded) {
        const std::string details = !loaderError.empty() ? loaderError : configuration.lastError();
        if (const auto& refusal = configuration.refusedRelease(); refusal && localized) {
            return fatal(ui::localize(ui::releaseRefusalKey(*refusal, true)), details);
        }
        if (mentionsCertificateTrouble(details)) {
            return fatal(ui::localizeOr("message_untrusted_connection",
                                        "The system does not trust the secure connection to the update server. Check "
                                        "the PC date, install system updates, and temporarily disable HTTPS scanning "
                                        "in the antivirus or proxy before retrying."),
                         details);
        }
        return fatal(ui::localizeOr("message_configuration_unavailable",
                                    "Unable to load the configuration. Check your Internet connection and try again."),
                     details);
    }
    if (configuration.usedCachedConfiguration()) {
        diag::logWarn("Startup is using the last known good cached configuration");
    }

    if (!localized) return fatalAfterStart("Unable to initialize the interface text.");
    if (!engineReady) return fatalAfterStart("Unable to initialize the download engine.");

    auto updaterSettings = runningPatcherSettings();
    updaterSettings.cdnUrlFor = [&downloads](std::string_view objectPath) { return downloads.cdnUrlFor(objectPath); };
    updaterSettings.fetch = [](const std::string& url, const std::filesystem::path& destination, std::stop_token stop,
                               std::int64_t budgetMs) {
        return patch::fetchAsset(url, destination, stop, budgetMs, update::kMaximumPatcherBytes);
    };
    if (configuration.requiresSignedReleases()) {
        updaterSettings.requireSignedRelease = true;
        if (const auto& release = configuration.release()) {
            if (const auto* pin = release->patcherPin(platform::selfUpdateNames().cdnObject)) {
                updaterSettings.releasePin = *pin;
            }
        }
    }
    update::PatcherUpdater updater(std::move(updaterSettings));
    const std::string remoteVersion = configuration.remoteVersion();
    // Without a newer patcher announced the update was decided with no network and the run is on
    // its way; an announced update is fetched on its own thread below while the page is shown.
    if (!updateAnnounced && !updated) {
        updater.checkAndApply(kPatcherVersion, remoteVersion, {});  // logs a malformed version
    }

    ui::PatcherUi ui(ui::PatcherUiSettings{.imageCacheDirectory = imageCacheDirectory(),
                                           .installDirectory = installDirectory(),
                                           .tempRoot = tempRoot(),
                                           .patcherSettingsFile = patcherSettingsFile,
                                           .versionText = std::string(kPatcherVersion)});
    if (!ui.initialise(sdlWindow, window.renderer(), configuration, downloads)) {
        return fatalAfterStart("Unable to initialize the patcher interface.");
    }
    ui.setPixelScale(window.scale());
    drawFrame(ui, window);

    if (updated && !acknowledgeUpdatedStartup(kPatcherVersion)) {
        diag::logWarn("The update helper could not receive the successful-startup acknowledgement");
    }

    FrameScheduler frames;
    frames.frameDrawn(FrameScheduler::Clock::now());
    if (updateAnnounced) {
        // Self-update on its own thread while the full page is drawn.
        std::atomic<bool> updateDone{false};
        std::atomic<update::UpdateOutcome> updateOutcome{update::UpdateOutcome::UpdateFailed};
        platform::Thread updateThread([&](std::stop_token stop) {
            updateOutcome.store(updater.checkAndApply(kPatcherVersion, remoteVersion, stop));
            updateDone.store(true);
            wakeEventWait();
        });
        while (!updateDone.load()) {
            if (!pageLoopPass(ui, window, frames, true, [&] { serveInstanceChannel(instance, sdlWindow); })) {
                userQuit = true;
                hideWindow(instance, sdlWindow);
                updateThread.request_stop();
                break;
            }
        }
        if (userQuit) {
            const ExitWatchdog closing;
            updateThread.join();
            return 0;
        }
        updateThread.join();
        switch (updateOutcome.load()) {
            case update::UpdateOutcome::HelperStarted:
                hideWindow(instance, sdlWindow);
                return 0;
            case update::UpdateOutcome::UpdateFailed:
                // Refused for a signature: the card says so once the game files are checked, since
                // the player can do nothing about it in a dialog and keeps playing on this patcher.
                if (const update::SignatureRefusal refusal = updater.signatureRefusal();
                    refusal != update::SignatureRefusal::None) {
                    diag::logWarn("Automatic patcher update refused for its signature; continuing with the current "
                                  "executable");
                    ui.showUpdateRefusal(refusal == update::SignatureRefusal::NotChecked
                                             ? "update_refused_signature_unchecked"
                                             : "update_refused_signature");
                    break;
                }
                diag::showWarning(
                    ui::localizeOr("message_self_update_failed",
                                   "The automatic patcher update failed. The current patcher will continue, but "
                                   "check the log if the problem persists."),
                    "Automatic patcher update failed; continuing with the current executable");
                break;
            case update::UpdateOutcome::NoUpdate:
                break;
        }
        // A press on "Verify game files" while the update was decided makes the first stage a full one.
        startPatchRun(ui.takeVerifyRequest());
    }

    const std::string newsApiUrl = configuration.stringOr("news_api_url", websiteRoot() + "/api/news/?limit=50");
    const std::string websiteUrl = configuration.stringOr("website_url", websiteRoot());
    auto mailbox = std::make_unique<NewsMailbox>();
    platform::Thread newsThread([&, newsApiUrl, websiteUrl](std::stop_token stop) {
        auto result = news::fetchPinnedNews(newsApiUrl, websiteUrl, stop, tempRoot());
        {
            std::lock_guard lock(mailbox->mutex);
            mailbox->result = std::move(result);
        }
        mailbox->ready.store(true);
        wakeEventWait();
    });

    for (const auto& slide : configuration.slides()) ui.requestImage(slide.path, downloads.cdnUrlFor(slide.path));

    bool exitByUi = false;
    bool newsConsumed = false;
    bool verificationAsked = false;
    bool retryAsked = false;
    bool busy = true;
    ui::StatusPacer statusPacer;
    auto followEngine = [&] {
        if (ui.exitRequested()) return;
        serveInstanceChannel(instance, sdlWindow);
        handOverNews(*mailbox, newsConsumed, ui);
        const patch::ProgressSnapshot snapshot = downloads.snapshot();
        busy = !engineSettled(snapshot);
        if (const auto parts = statusPacer.take(snapshot, FrameScheduler::Clock::now()); parts.any()) {
            ui.applyStatus(snapshot, parts);
        }
        verificationAsked = ui.takeVerifyRequest() || verificationAsked;
        retryAsked = ui.takeRetryRequest() || retryAsked;
        // "Verify game files" starts a new manifest stage that hashes every file; it waits for a
        // running download to end, since the new plan replaces the current one. "Try again" while
        // playing offline starts a new stage that looks for the update server again.
        if ((verificationAsked || retryAsked) && runState.manifestStageDone.load() && !busy) {
            const bool full = verificationAsked;
            verificationAsked = false;
            retryAsked = false;
            manifestWorker.request_stop();
            manifestWorker.join();
            downloads.clearPlan();
            runState.fullVerificationRequested.store(full);
            runState.manifestStageDone.store(false);
            manifestWorker = startManifestWorker();
            busy = true;
        }
    };
    while (runState.running.load()) {
        if (!pageLoopPass(ui, window, frames, busy, followEngine)) {
            userQuit = true;
            break;
        }
        if (ui.exitRequested()) {
            exitByUi = true;
            break;
        }
    }

    hideWindow(instance, sdlWindow);
    // The window is gone: what is left must not keep the player waiting.
    const ExitWatchdog closing;
    shutdown.request_stop();
    manifestWorker.request_stop();
    downloadWorker.request_stop();
    newsThread.request_stop();
    runState.running.store(false);
    manifestWorker.join();
    downloadWorker.join();
    newsThread.join();

    std::string fatalMessage;
    {
        std::lock_guard lock(runState.lock);
        fatalMessage = runState.fatalMessage;
    }
    if (!fatalMessage.empty() && !userQuit && !exitByUi) return fatal(fatalMessage);
    return 0;
}

}  // namespace

int runPatcher(bool updated) {
    // First, so that every message the player may see is in their language.
    ui::initLocalization();
    platform::setEnvironmentVariable("AWS_EC2_METADATA_DISABLED", "true");
    CurlGlobalScope curl;
    if (curl.result() != CURLE_OK) {
        return fatal(ui::localizeOr("message_network_component", "Unable to initialize the network component."),
                     fmt::format("curl_global_init failed: {}", curl_easy_strerror(curl.result())));
    }
    return runWithCurl(updated);
}

}  // namespace quenra::app
