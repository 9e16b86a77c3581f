#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include <vector>

#include <SDL.h>

#include "news/image_cache.h"
#include "news/image_loader.h"
#include "patch/progress_snapshot.h"
#include "render/text_renderer.h"
#include "remote/configuration.h"
#include "platform/thread.h"
#include "remote/release_trust.h"
#include "ui/status_pacer.h"

namespace quenra::remote {
class ConfigStore;
}
namespace quenra::patch {
class DownloadManager;
}
namespace quenra::news {
struct NewsArticle;
}
namespace quenra::render {
class RenderInterface;
class SystemInterface;
}
namespace quenra::ui::document {
class PageDocument;
class ElementRef;
}

// The one object through which the patcher talks to its page: it builds the page from the
// configuration, shows the patch run's progress, routes clicks to the patcher's commands, keeps the
// hero banner and the news pictures in step with the image cache, runs the settings dialog, and
// owns the queue of the image loader thread. UI thread only, except the loader thread's body.
namespace quenra::ui {

// One entry of the slide list that the news cards and the optional carousel show.
struct SlideEntry {
    std::string imageKey;
    std::string linkUrl;
    std::string caption;
    std::string dateText;
    // The caption came from the news API, not from the configuration: it is text, never markup.
    bool captionIsText = false;
};

// Where the controller's collaborators live. The start-up code fills the folders and the version.
struct PatcherUiSettings {
    std::filesystem::path imageCacheDirectory;
    std::filesystem::path installDirectory;
    // Where the game's settings file is staged before it replaces the real one.
    std::filesystem::path tempRoot;
    // The patcher's own settings file; empty: patcherSettingsPath of the user's configuration folder.
    std::filesystem::path patcherSettingsFile;
    std::string versionText;                    // shown as "v{versionText}"
    std::string websiteRootUrl;                 // empty: the compiled-in website root
    news::AssetFetcher fetchImage;              // empty: fetchAsset over HTTPS
    // Opens a checked URL in the browser; answers success. Empty: the desktop's default browser.
    std::function<bool(const std::string& url)> openUrl;
    // Starts one game process. Empty: a detached process.
    std::function<bool(const std::filesystem::path&, const std::vector<std::string>&, const std::filesystem::path&,
                       std::string* error)>
        startGame;
};

class PatcherUi {
public:
    explicit PatcherUi(PatcherUiSettings settings = {});
    ~PatcherUi();
    PatcherUi(const PatcherUi&) = delete;
    PatcherUi& operator=(const PatcherUi&) = delete;

    // Builds the page for `window` (drawn through `renderer`, or OpenGL when it is null) from the
    // configuration. False with lastError() on failure.
    bool initialise(SDL_Window* window, SDL_Renderer* renderer, const remote::ConfigStore& configuration,
                    patch::DownloadManager& patchEngine);
    const std::string& lastError() const { return lastError_; }
    bool initialised() const { return initialised_; }

    // Input entry point for every window event, in page coordinates (see pageEvent).
    void handleEvent(const SDL_Event& event);
    // Draws at `scale` device pixels per page pixel (the window's scale).
    void setPixelScale(float scale);
    // `event` with its pointer position in page pixels: window pixels divided by the scale.
    SDL_Event pageEvent(const SDL_Event& event) const;
    // Per frame: update, then render.
    void update();
    void render();

    // Shows one progress snapshot in the status card; with `parts`, only those parts of it.
    void applyStatus(const patch::ProgressSnapshot& snapshot);
    void applyStatus(const patch::ProgressSnapshot& snapshot, StatusParts parts);
    // Whether the page changed since it was last drawn (the main loop draws only then).
    bool needsDraw() const;
    // The pause button: pauses running downloads or resumes paused ones (nothing otherwise).
    void togglePause();
    // "Try again" after the disk lacked room: the engine checks the free space again.
    void checkDiskSpaceAgain();
    // Answers once whether the player pressed "Verify game files" since the last call.
    bool takeVerifyRequest();
    // Answers once the "UI scale" the player saved since the last call (0: the desktop's).
    std::optional<int> takeUiScaleRequest() { return std::exchange(uiScaleRequest_, std::nullopt); }
    // Puts a warning on the card for the rest of the session: the localization key of why the
    // patcher's own update was refused (its signature), so the player learns why it stays as it is.
    void showUpdateRefusal(std::string key) { updateRefusalKey_ = std::move(key); }
    // Answers once whether the player pressed "Try again" while playing offline since the last call.
    bool takeRetryRequest();
    // Replaces the slide list by the pinned articles (an empty list changes nothing).
    void applyPinnedArticles(const std::vector<news::NewsArticle>& articles);

    // Queues a picture download for the loader thread (ignored for an empty key or URL, or once the
    // loader was asked to stop).
    void requestImage(std::string key, std::string url);

    // Opens `url` in the browser when it passes the URL rule; logs why not otherwise.
    void openExternalUrl(std::string_view url);

    // Set once the game was started; the main loop then ends the run.
    bool exitRequested() const { return exitRequested_; }

    // The id of the element drawn at a window point (empty when none).
    std::string elementIdAt(int x, int y);

    // Settings dialog (the game client's values come from and go to its settings file, the
    // download limit to the patcher's own).
    void openSettings();
    void closeSettings();
    void saveSettings();
    // "Verify game files": closes the dialog and asks the main loop for a full verification.
    void requestVerification();
    bool settingsOpen() const { return settingsOpen_; }

    // Slides and news.
    void selectSlide(std::size_t index);
    const std::vector<SlideEntry>& slides() const { return slides_; }
    std::size_t currentSlide() const { return currentSlide_; }

    // The page, for the main loop's pointer checks and for tests.
    document::PageDocument* page() { return page_.get(); }
    news::BannerState& bannerState() { return banner_; }

private:
    void refreshPage();
    // Every text of the page that names a localization key, in the player's language.
    void localizePage();
    void showInitialTexts();
    void startImageLoader();
    void stopImageLoader();

    // Slides, banner and news.
    void rebuildNewsPanel();
    void updateNewsImages();
    void updateHeroBanner();
    bool fitNewsImage(document::ElementRef& element, const SlideEntry& slide);
    bool showCachedImage(document::ElementRef& element, std::string_view key);
    bool showRoundedCachedImage(document::ElementRef& element, std::string_view key);
    void showSlidePicture(std::string_view elementId, const SlideEntry& slide);
    void showCaption(document::ElementRef& element, const SlideEntry& slide);
    void ensureSlideButtons(std::size_t selected);

    // Shows the pause button beside the bar while files download, labelled for what it does, and
    // "Try again" there while the disk lacks room.
    void showPauseButton(const patch::ProgressSnapshot& snapshot);
    // The warning the card carries (markup) once the run is done while the player stays on the
    // installed release: the update server's release was refused, or the server could not be
    // reached; empty otherwise.
    std::string releaseNotice(const patch::ProgressSnapshot& snapshot) const;

    // Input.
    // A left press that reached a page element (not a form control): the command its id names.
    void routeClick(const document::ElementRef& element, int x);
    void launchFromButton();

    // Settings dialog helpers.
    void refreshSettingsRow();
    void redrawSliders();
    // A left press on a part of a volume slider starts its drag; false for any other element.
    bool startSliderDrag(std::string_view elementId, int pointerX);
    void dragSlider(float pointerX);
    std::filesystem::path settingsFile() const;
    std::filesystem::path patcherSettingsFile() const;
    // The values of the dialog's fields that a refusal can concern, as one text.
    std::string settingsFormState();
    // Applies the download limit and stores it in the patcher's settings file; false (with an
    // ERROR line) when the file cannot be written.
    bool savePatcherSettings(std::uint64_t downloadLimit, int uiScalePercent);

    PatcherUiSettings settings_;
    std::unique_ptr<render::RenderInterface> renderInterface_;
    std::unique_ptr<render::SystemInterface> systemInterface_;
    std::unique_ptr<class CustomFileInterface> fileInterface_;
    std::unique_ptr<document::PageDocument> page_;
    SDL_Window* window_ = nullptr;
    bool initialised_ = false;
    std::string lastError_;

    std::vector<SlideEntry> slides_;
    std::size_t currentSlide_ = 0;

    news::ImageRequestQueue imageQueue_;
    platform::Thread imageLoader_;
    news::BannerState banner_;
    bool lastValidBannerShown_ = false;
    bool currentBannerShown_ = false;
    std::optional<news::CacheFileStamp> currentBannerStamp_;  // of the banner's own cache file
    std::vector<std::optional<news::CacheFileStamp>> newsImageShown_;  // per card: the file shown

    patch::DownloadManager* patchEngine_ = nullptr;
    const remote::ConfigStore* configuration_ = nullptr;
    bool exitRequested_ = false;
    bool releaseNoticeLogged_ = false;
    std::string updateRefusalKey_;
    bool retryRequested_ = false;
    bool failureDetailsExpanded_ = false;  // the detail line under a failure shows all of it
    std::optional<patch::ProgressSnapshot> shownSnapshot_;  // the card's last snapshot
    enum class VerificationState { None, Queued, Running };
    VerificationState verificationState_ = VerificationState::None;
    // The dialog's fields when a refusal was shown (empty: none shown); it goes once they change.
    std::string messageFormState_;
    bool verifyRequested_ = false;
    std::optional<int> uiScaleRequest_;
    bool settingsOpen_ = false;
    std::string activeSlider_;
    std::optional<remote::GameLaunchInfo> launchInfo_;
};

// The URL rule: 1 to 4096 bytes, no control characters or white space, "http://" or "https://"
// at the start in any letter case.
bool isHttpUrl(std::string_view text);

// Whether an element id denotes news card N ("news-card-2", "news-title-2", ...); N when it does.
std::optional<std::uint64_t> newsCardIndex(std::string_view id);

// Whether files are being fetched (or wait, paused): a plan with files left and no failure.
bool downloadsRunning(const patch::ProgressSnapshot& snapshot);

// The status line's text for a snapshot (already escaped where it came from the engine).
std::string statusText(const patch::ProgressSnapshot& snapshot);

// The localization key of what the card says about a final failure of this kind.
std::string_view failureKey(patch::FailureKind kind);

// The technical detail of the last failure for the line under the card (empty when none): cut to
// one line unless `expanded`.
std::string failureDetailText(const patch::ProgressSnapshot& snapshot, bool expanded);

// Markup escaping of engine texts: &, <, >, double quote and apostrophe.
std::string escapeStatusText(std::string_view text);

// The Inter faces the page is drawn with, from the embedded resources (empty when missing).
render::FontFaceBytes embeddedFontFaces();

// The localization key of what the player is told about a refused release: on the card while the
// installed release stays playable, or (`withoutInstalledRelease`) in the error without one.
std::string_view releaseRefusalKey(remote::ReleaseRefusal refusal, bool withoutInstalledRelease);

// Card markup texts: &, <, >, double quote and apostrophe.
std::string escapeCardText(std::string_view text);

}  // namespace quenra::ui
