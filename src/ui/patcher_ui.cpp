/*
 * Sets up and drives the patcher's page. The constructor fills missing collaborators with
 * defaults. initialise creates the render, system and file interfaces and builds the document on
 * them. It then seeds the slides and hero banner from the configuration, localizes the page and
 * starts the image loader thread, which gets the banner queued. refreshPage then fills the dynamic
 * parts. Each frame, update polls the banner and news pictures before the document updates, and
 * render draws. The loader thread shares imageQueue_ and banner_ with the UI thread and is stopped
 * before anything else is torn down.
 */
#include "ui/patcher_ui.h"

#include <utility>

#include <fmt/format.h>

#include "build_config.h"
#include "diag/log.h"
#include "news/image_cache.h"
#include "patch/asset_fetch.h"
#include "remote/config_store.h"
#include "render/render_interface.h"
#include "render/system_interface.h"
#include "ui/custom_file_interface.h"
#include "ui/embedded_resources.h"
#include "ui/document/page_document.h"
#include "ui/localization.h"

namespace quenra::ui {
namespace {

constexpr std::string_view kDocumentPath = "resources/ui/main.html";
constexpr std::string_view kMasterStyleSheetPath = "resources/ui/master.css";
constexpr std::string_view kRegularFontPath = "resources/ui/Inter-Regular.otf";
constexpr std::string_view kBoldFontPath = "resources/ui/Inter-Bold.otf";

// The configuration's text for `key` when it holds a string.
std::optional<std::string> configText(const remote::ConfigStore& configuration, std::string_view key) {
    const auto& document = configuration.document();
    if (!document.is_object()) return std::nullopt;
    const auto found = document.find(std::string(key));
    if (found == document.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

}  // namespace

render::FontFaceBytes embeddedFontFaces() {
    // Each face's bytes are copied into a string, regular first and bold second.
    const auto text = [](std::string_view path) {
        const auto resource = findEmbeddedResource(path);
        return resource ? std::string(reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size())
                        : std::string();
    };
    return {text(kRegularFontPath), text(kBoldFontPath)};
}

PatcherUi::PatcherUi(PatcherUiSettings settings) : settings_(std::move(settings)) {
    if (settings_.websiteRootUrl.empty()) settings_.websiteRootUrl = build::kWebsiteUrl;
    // The default fetcher passes the time budget in milliseconds and the cache's size cap to
    // fetchAsset.
    if (!settings_.fetchImage) {
        settings_.fetchImage = [](const std::string& url, const std::filesystem::path& destination,
                                  std::stop_token stop, std::chrono::milliseconds budget) {
            // A picture above this size is never a valid cache entry.
            return patch::fetchAsset(url, destination, stop, budget.count(), news::kMaxCachedImageBytes);
        };
    }
}

PatcherUi::~PatcherUi() {
    // The loader thread uses the queue and the banner state: it goes first.
    stopImageLoader();
    // The page holds references to the render and file interfaces, so it is destroyed before them.
    page_.reset();
    fileInterface_.reset();
    systemInterface_.reset();
    renderInterface_.reset();
}

bool PatcherUi::initialise(SDL_Window* window, SDL_Renderer* renderer, const remote::ConfigStore& configuration,
                           patch::DownloadManager& patchEngine) {
    lastError_.clear();
    auto fail = [this](std::string text) {
        lastError_ = std::move(text);
        diag::logError("{}", lastError_);
        return false;
    };
    if (!window) return fail("UI initialization received a null SDL window");
    window_ = window;
    patchEngine_ = &patchEngine;
    configuration_ = &configuration;

    // Any old page refers to the interfaces about to be replaced, so it goes first.
    page_.reset();
    renderInterface_ = std::make_unique<render::RenderInterface>(window, renderer);
    systemInterface_ = std::make_unique<render::SystemInterface>();
    fileInterface_ = std::make_unique<CustomFileInterface>();
    page_ = std::make_unique<document::PageDocument>(*renderInterface_, *fileInterface_);
    page_->setCursorHandler([this](const std::string& cursor) { systemInterface_->setMouseCursor(cursor); });
    if (!page_->load(kDocumentPath, kMasterStyleSheetPath, kRegularFontPath, kBoldFontPath)) {
        // The document's error text tells a font failure from a document failure by the word font.
        const bool fonts = page_->lastError().find("font") != std::string::npos;
        return fail(fonts ? "litehtml could not load the embedded Inter fonts"
                          : "litehtml could not load the embedded main document");
    }

    slides_.clear();
    // Configured slides carry no date, and their captions are markup.
    for (const auto& slide : configuration.slides()) slides_.push_back({slide.path, slide.url, slide.caption, "", false});
    currentSlide_ = 0;

    banner_.url.clear();
    banner_.key.clear();
    // The cache key holds the revision and the URL, so changing either one fetches a new picture
    // instead of reusing the cached one. An absent revision counts as 1; for example, revision 2
    // gives hero-banner:2: followed by the URL.
    if (const auto bannerUrl = configText(configuration, "hero_banner_url"); bannerUrl && isHttpUrl(*bannerUrl)) {
        const auto revision = configText(configuration, "hero_banner_revision").value_or("1");
        banner_.url = *bannerUrl;
        banner_.key = fmt::format("hero-banner:{}:{}", revision, *bannerUrl);
    }

    if (auto button = page_->elementById("launch_button")) button.setAttribute("disabled", "");
    if (slides_.empty()) {
        for (const char* id : {"slide-container", "slide-indicators"}) {
            if (auto element = page_->elementById(id)) element.setProperty("display", "none");
        }
    } else if (auto caption = page_->elementById("slide-caption")) {
        caption.setInnerMarkup(slides_.front().caption);
    }
    localizePage();
    showInitialTexts();

    // The loader starts before the banner request because requestImage ignores requests while no
    // loader runs.
    startImageLoader();
    if (!banner_.url.empty() && !banner_.key.empty()) requestImage(banner_.key, banner_.url);
    if (!slides_.empty()) ensureSlideButtons(0);

    launchInfo_ = configuration.gameLaunchInfo();
    // This failure comes after the loader started. initialised_ stays false, so update and render
    // do nothing.
    if (!launchInfo_) return fail("The validated configuration did not provide usable game launch information");

    SDL_StartTextInput();
    if (!SDL_IsTextInputActive()) diag::logWarn("SDL text input could not be started: {}", SDL_GetError());

    refreshPage();
    initialised_ = true;
    diag::logInfo("litehtml initialized with {} slide(s)", slides_.size());
    return true;
}

void PatcherUi::localizePage() {
    // Each data-text key is looked up. With a data-text-arg value, the text is formatted with it,
    // and an unknown key answers nullopt.
    page_->replaceKeyedTexts("data-text", "data-text-arg",
                             [](std::string_view key, std::string_view argument) -> std::optional<std::string> {
                                 auto text = findLocalized(key);
                                 if (text && !argument.empty()) return formatOrPlain(*text, argument);
                                 return text;
                             });
}

void PatcherUi::showInitialTexts() {
    for (const char* key : {"right_text_title", "right_text_content"}) {
        // right_text_title fills chapter-title and right_text_content fills chapter-text.
        // Configured text goes in as markup, and a missing key leaves the element as it is.
        const char* id = std::string_view(key) == "right_text_title" ? "chapter-title" : "chapter-text";
        if (const auto text = configText(*configuration_, key)) {
            if (auto element = page_->elementById(id)) element.setInnerMarkup(*text);
        }
    }
}

void PatcherUi::refreshPage() {
    if (auto button = page_->elementById("launch_button")) button.setAttribute("disabled", "");
    if (auto label = page_->elementById("version-label")) label.setInnerMarkup(fmt::format("v{}", settings_.versionText));
    rebuildNewsPanel();

    // Both banner flags are cleared and the viewport hidden, so updateHeroBanner starts over from
    // the last valid banner.
    lastValidBannerShown_ = false;
    currentBannerShown_ = false;
    if (auto viewport = page_->elementById("hero-banner-viewport")) viewport.setProperty("visibility", "hidden");
    updateHeroBanner();

    if (slides_.empty()) {
        for (const char* id : {"slide-container", "slide-indicators"}) {
            if (auto element = page_->elementById(id)) element.setProperty("display", "none");
        }
    } else {
        // The shown index is clamped into the list: with one slide, a currentSlide_ of 2 shows
        // slide 0.
        const std::size_t shown = std::min(currentSlide_, slides_.size() - 1);
        for (const char* id : {"slide-image-front", "slide-image-back", "slide-caption-image"}) {
            showSlidePicture(id, slides_[shown]);
        }
        if (auto caption = page_->elementById("slide-caption")) showCaption(caption, slides_[shown]);
        ensureSlideButtons(shown);
    }
    showInitialTexts();
    // A refresh leaves the settings dialog closed and no slider dragged.
    settingsOpen_ = false;
    activeSlider_.clear();
}

void PatcherUi::update() {
    if (!initialised_) return;
    // The custom row and the sliders follow the form's values while the dialog is open.
    if (settingsOpen_) refreshSettingsRow();
    updateHeroBanner();
    updateNewsImages();
    page_->update();
}

void PatcherUi::setPixelScale(float scale) {
    // Skipped when there is no renderer yet or the scale is unchanged, so the page is told only of
    // a real change.
    if (!renderInterface_ || scale == renderInterface_->pixelScale()) return;
    renderInterface_->setPixelScale(scale);
    if (page_) page_->pixelScaleChanged();
}

void PatcherUi::render() {
    if (!initialised_) return;
    page_->render();  // it begins the frame itself
}

bool PatcherUi::needsDraw() const { return initialised_ && page_ && page_->needsDraw(); }

// Returns the flag and clears it in one step, so each press is answered once.
bool PatcherUi::takeVerifyRequest() { return std::exchange(verifyRequested_, false); }

void PatcherUi::startImageLoader() {
    // Stopping first keeps at most one loader thread running.
    stopImageLoader();
    imageLoader_ = platform::Thread([this](std::stop_token stop) {
        news::runImageLoader(imageQueue_, banner_, settings_.imageCacheDirectory, settings_.fetchImage, stop);
    });
}

void PatcherUi::stopImageLoader() {
    if (!imageLoader_.joinable()) return;
    imageLoader_.request_stop();
    // The wake lets a loader blocked on an empty queue see the stop request before the join.
    imageQueue_.wakeAll();
    imageLoader_.join();
}

void PatcherUi::requestImage(std::string key, std::string url) {
    // Requests made before the loader starts or after its stop are dropped rather than queued.
    if (key.empty() || url.empty() || !imageLoader_.joinable() || imageLoader_.get_stop_token().stop_requested()) {
        return;
    }
    imageQueue_.push({std::move(key), std::move(url)});
}

std::string PatcherUi::elementIdAt(int x, int y) {
    if (!page_) return {};
    const auto element = page_->elementAt(x, y);
    // Empty without a page or when no element lies at the point.
    return element ? element.id() : std::string();
}

}  // namespace quenra::ui
