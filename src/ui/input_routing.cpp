// Window input: events go to the page, and left-button presses become the patcher's commands,
// decided from the id of the element under the pointer.
#include <charconv>
#include <cmath>
#include <cstdint>

#include <fmt/format.h>

#include "diag/log.h"
#include "game/game_launcher.h"
#include "patch/download_manager.h"
#include "platform/user_locale.h"
#include "remote/config_store.h"
#include "render/render_interface.h"
#include "ui/document/page_document.h"
#include "ui/patcher_ui.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

// Upper bound on a URL's length in bytes; longer text is never taken as a URL.
constexpr std::size_t kMaxUrlBytes = 4096;

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && util::equalsIgnoreAsciiCase(text.substr(0, prefix.size()), prefix);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

}  // namespace

bool isHttpUrl(std::string_view text) {
    if (text.empty() || text.size() > kMaxUrlBytes) return false;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F || c == ' ') return false;
    }
    return startsWithIgnoringCase(text, "http://") || startsWithIgnoringCase(text, "https://");
}

// Reads the number after the last hyphen of a "news-" id: "news-3" gives 3 and "news-top-12" gives
// 12, while "news-" with nothing after, or "news-3a", gives nothing.
std::optional<std::uint64_t> newsCardIndex(std::string_view id) {
    if (id.size() < 5 || !startsWith(id, "news-")) return std::nullopt;
    const auto lastHyphen = id.rfind('-');
    if (lastHyphen == std::string_view::npos || lastHyphen + 1 >= id.size()) return std::nullopt;
    const std::string_view digits = id.substr(lastHyphen + 1);
    std::uint64_t index = 0;
    // end must reach the last character, so anything after the number makes the id unusable.
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
    if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return index;
}

// Only HTTP(S) text that is also valid UTF-8 is handed on: to the settings' openUrl hook when one
// is set, else to the system browser. Either refusal is only logged.
void PatcherUi::openExternalUrl(std::string_view url) {
    if (!isHttpUrl(url)) {
        diag::logWarn("Rejected an external URL that is not a valid HTTP(S) URL");
        return;
    }
    const std::string text(url);
    bool opened = false;
    if (util::isValidUtf8(text)) {
        opened = settings_.openUrl ? settings_.openUrl(text) : platform::openInBrowser(text);
    }
    if (!opened) diag::logWarn("The system could not open a configured external URL");
}

SDL_Event PatcherUi::pageEvent(const SDL_Event& event) const {
    // Without a render interface the scale is taken as 1 and the event passes through unchanged.
    const float scale = renderInterface_ ? renderInterface_->pixelScale() : 1.0f;
    if (scale == 1.0f) return event;
    // Rounded down, as SDL reports positions: the pixel a pointer is over, not the nearest edge.
    const auto toPage = [scale](Sint32 value) {
        return static_cast<Sint32>(std::floor(static_cast<float>(value) / scale));
    };
    // Only pointer positions are rescaled, on a copy: at scale 2, a press at x 301 lands on page
    // pixel 150 and a relative move of -3 becomes -2.
    SDL_Event page = event;
    switch (event.type) {
        case SDL_MOUSEMOTION:
            page.motion.x = toPage(event.motion.x);
            page.motion.y = toPage(event.motion.y);
            page.motion.xrel = toPage(event.motion.xrel);
            page.motion.yrel = toPage(event.motion.yrel);
            break;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            page.button.x = toPage(event.button.x);
            page.button.y = toPage(event.button.y);
            break;
        case SDL_MOUSEWHEEL:
            page.wheel.mouseX = toPage(event.wheel.mouseX);
            page.wheel.mouseY = toPage(event.wheel.mouseY);
            break;
        default:
            break;
    }
    return page;
}

void PatcherUi::handleEvent(const SDL_Event& event) {
    // Events that arrive before initialisation are dropped.
    if (!initialised_) return;
    switch (event.type) {
        case SDL_KEYDOWN:
            // Escape closes an open option list first, the dialog (dropping its edits) on a second press.
            if (event.key.keysym.sym == SDLK_ESCAPE && page_->openSelect()) {
                page_->closeOptionList();
                break;
            }
            // Escape still reaches the page before the dialog closes.
            page_->keyDown(event.key.keysym.sym);
            if (event.key.keysym.sym == SDLK_ESCAPE && settingsOpen_) closeSettings();
            break;
        case SDL_TEXTINPUT:
            page_->textInput(event.text.text);
            break;
        case SDL_MOUSEMOTION:
            // A slider drag follows the pointer before the page sees the move.
            if (!activeSlider_.empty()) dragSlider(static_cast<float>(event.motion.x));
            page_->pointerMove(event.motion.x, event.motion.y);
            break;
        case SDL_MOUSEBUTTONDOWN: {
            // The page hit-tests the press once; a press that a form control took is no command.
            const auto press = page_->pointerDown(event.button.x, event.button.y, event.button.button);
            if (press.receiver == document::PressReceiver::Element) routeClick(press.element, event.button.x);
            break;
        }
        case SDL_MOUSEBUTTONUP:
            // Releasing the left button ends a slider drag, whatever the page then does with the
            // release.
            if (event.button.button == SDL_BUTTON_LEFT) activeSlider_.clear();
            page_->pointerUp(event.button.x, event.button.y, event.button.button);
            break;
        case SDL_WINDOWEVENT:
            // Of the window events, only the pointer leaving the window reaches the page.
            if (event.window.event == SDL_WINDOWEVENT_LEAVE) page_->pointerLeave();
            break;
        default:
            break;
    }
}

// Maps the pressed element's id to one action. The checks run in order and most return at the
// first match; x is used only to start a slider drag.
void PatcherUi::routeClick(const document::ElementRef& element, int x) {
    if (!element) return;
    const std::string id = element.id();

    // The dialog's own buttons are checked first, so they work while it is open.
    if (id == "config-close" || id == "config-cancel") {
        closeSettings();
        return;
    }
    if (id == "config-save") {
        saveSettings();
        return;
    }
    if (id == "config-verify") {
        requestVerification();
        return;
    }
    if (startSliderDrag(id, x)) return;
    // While the settings dialog is open, every other id except option-button is ignored, so the
    // page beneath takes no clicks.
    if (settingsOpen_ && id != "option-button") return;

    for (std::size_t i = 0; i < slides_.size(); ++i) {
        // Slide buttons are numbered from 0 ("slide-btn-0"), one per slide.
        if (id == fmt::format("slide-btn-{}", i)) {
            selectSlide(i);
            return;
        }
    }
    // Any of these parts of the shown slide opens that slide's link.
    if ((id == "slide-image-front" || id == "slide-caption-image" || id == "slide-caption-shade" ||
         id == "slide-caption") &&
        currentSlide_ < slides_.size()) {
        openExternalUrl(slides_[currentSlide_].linkUrl);
    }
    // A news card's number indexes slides_, so a number past the last slide does nothing.
    if (const auto card = newsCardIndex(id); card && *card < slides_.size()) {
        openExternalUrl(slides_[static_cast<std::size_t>(*card)].linkUrl);
        return;
    }
    // Each notch button names the configuration member that holds its link.
    static constexpr std::pair<std::string_view, std::string_view> kSocialLinks[] = {
        {"notch-discord", "social_discord_url"},
        {"notch-tiktok", "social_tiktok_url"},
        {"notch-facebook", "social_facebook_url"},
        {"notch-instagram", "social_instagram_url"},
    };
    for (const auto& [buttonId, key] : kSocialLinks) {
        if (id != buttonId) continue;
        const auto& document = configuration_->document();
        const auto found = document.find(std::string(key));
        // A missing or non-string member opens nothing, but the click is still consumed.
        if (found != document.end() && found->is_string()) openExternalUrl(found->get<std::string>());
        return;
    }
    if (id == "website-button") {
        const auto& document = configuration_->document();
        const auto found = document.find("website_url");
        // The configured website_url is used when it is a string; otherwise the settings' root URL
        // is opened.
        openExternalUrl(found != document.end() && found->is_string() ? found->get<std::string>()
                                                                       : settings_.websiteRootUrl);
        return;
    }
    if (id == "pause-button") {
        togglePause();
        return;
    }
    if (id == "retry-button") {
        // After the disk lacked room the engine checks it again; otherwise (offline, or after a
        // failure) the main loop starts a new look at the update server and the game files.
        if (patchEngine_ && patchEngine_->snapshot().diskSpaceMoreNeeded > 0) {
            checkDiskSpaceAgain();
        } else {
            retryRequested_ = true;
            failureDetailsExpanded_ = false;
            verificationState_ = VerificationState::None;
        }
        return;
    }
    if (id == "transfer-details" && element.hasClass("failure-detail")) {
        failureDetailsExpanded_ = !failureDetailsExpanded_;
        // The last shown status is applied again, so the change shows without waiting for a new
        // status.
        if (shownSnapshot_) applyStatus(*shownSnapshot_);
        return;
    }
    if (id == "launch_button") {
        // A disabled launch button takes the click but starts nothing.
        if (!element.hasAttribute("disabled")) launchFromButton();
        return;
    }
    // Reached for option-button whether the dialog is closed or open.
    if (id == "option-button") openSettings();
}

void PatcherUi::launchFromButton() {
    // Holding Ctrl asks for two game starts instead of one.
    const int count = (SDL_GetModState() & KMOD_CTRL) ? 2 : 1;
    const bool complete = patchEngine_ && patchEngine_->snapshot().complete();
    game::ProcessStarter starter;
    // With a startGame hook set, starts go through it and its error text becomes the launch
    // failure, with code 0; otherwise the starter stays empty.
    if (settings_.startGame) {
        starter = [this](const std::filesystem::path& program, const std::vector<std::string>& arguments,
                         const std::filesystem::path& workingDirectory, platform::LaunchFailure* failure) {
            std::string error;
            const bool started = settings_.startGame(program, arguments, workingDirectory, &error);
            if (!started && failure) *failure = {error, 0};
            return started;
        };
    }
    // A positive result from launchGame asks the patcher to exit.
    if (game::launchGame(launchInfo_, settings_.installDirectory, complete, count, starter) > 0) {
        exitRequested_ = true;
    }
}

}  // namespace quenra::ui
