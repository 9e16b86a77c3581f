// Slides, hero banner and news panel: the page's views of remote content, polled from the image
// cache once per frame and shown as soon as each picture is there.
#include <algorithm>
#include <cmath>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <stb/stb_image.h>

#include "diag/log.h"
#include "news/image_cache.h"
#include "news/news_client.h"
#include "ui/document/page_document.h"
#include "ui/localization.h"
#include "ui/patcher_ui.h"
#include "util/text.h"

namespace quenra::ui {
namespace {

// At most this many news cards are built. Slides beyond it stay in slides_ for the carousel but
// get no card, and updateNewsImages uses the same bound.
constexpr std::size_t kMaxNewsCards = 3;
constexpr float kCardWidth = 304.0f;
constexpr float kCardHeight = 201.0f;
constexpr std::string_view kSlideFallbackPicture = "assets/slider_fallback.png";

// Markup of card `index`. Every element id ends in the index, which is how updateNewsImages finds
// news-image-N and how newsCardIndex tells the cards apart. kicker, title and more go in verbatim,
// so callers pass them already escaped.
std::string cardMarkup(std::size_t index, std::string_view kicker, std::string_view title, std::string_view more) {
    return fmt::format(
        "<button id=\"news-card-{0}\" class=\"news-card\">"
        "<div id=\"news-visual-{0}\" class=\"news-visual variant-{0}\">"
        "<img id=\"news-image-{0}\" class=\"news-image\">"
        "<div id=\"news-mark-{0}\" class=\"news-visual-mark\">Q</div>"
        "<div id=\"news-visual-label-{0}\" class=\"news-visual-label\">QUENRA</div>"
        "</div>"
        "<div id=\"news-copy-{0}\" class=\"news-copy\">"
        "<div id=\"news-kicker-{0}\" class=\"news-kicker\">{1}</div>"
        "<div id=\"news-title-{0}\" class=\"news-title\">{2}</div>"
        "<div id=\"news-meta-{0}\" class=\"news-meta\">{3}</div>"
        "</div>"
        "</button>",
        index, kicker, title, more);
}

}  // namespace

std::string escapeCardText(std::string_view text) { return util::escapeMarkup(text); }

// Ignored before initialise and for an empty list, so an empty news answer keeps the configured
// slides. Otherwise each article becomes a text-caption slide in order, and its picture is queued
// for the loader. The cards are then rebuilt and show whatever pictures are already cached.
void PatcherUi::applyPinnedArticles(const std::vector<news::NewsArticle>& articles) {
    if (!initialised_ || articles.empty()) return;
    slides_.clear();
    for (const auto& article : articles) {
        slides_.push_back({article.imageCacheKey, article.link, article.title, article.displayDate, true});
        requestImage(article.imageCacheKey, article.imageUrl);
    }
    currentSlide_ = 0;
    rebuildNewsPanel();
    updateNewsImages();
    diag::logInfo("News panel updated with {} pinned API article(s)", articles.size());
}

// Replaces the whole card list, so pictures shown before go with the old markup. Resetting
// newsImageShown_ to nullopt makes updateNewsImages set each new image again. With no slides, the
// list holds only the localized empty notice.
void PatcherUi::rebuildNewsPanel() {
    auto list = page_->elementById("news-list");
    if (!list) return;
    list.setInnerMarkup("");
    const std::size_t count = std::min(kMaxNewsCards, slides_.size());
    newsImageShown_.assign(count, std::nullopt);
    if (slides_.empty()) {
        list.setInnerMarkup(fmt::format("<div id=\"news-empty\">{}</div>",
                                        escapeCardText(localizeOr("news_empty", "Quenra news will appear here."))));
        return;
    }
    std::string cards;
    for (std::size_t j = 0; j < count; ++j) {
        const auto& slide = slides_[j];
        std::string kicker;
        // A dated slide reads as pinned with its date. An undated one is the latest update when it
        // comes first and general news otherwise. Example: three undated slides give LATEST
        // UPDATE, QUENRA NEWS, QUENRA NEWS.
        if (!slide.dateText.empty()) {
            kicker = formatOrPlain(localizeOr("news_pinned", "PINNED  |  {}"), slide.dateText);
        } else {
            kicker = j == 0 ? localizeOr("news_latest", "LATEST UPDATE") : localizeOr("news_other", "QUENRA NEWS");
        }
        cards += cardMarkup(j, escapeCardText(kicker), escapeCardText(slide.caption),
                            escapeCardText(localizeOr("news_read_more", "READ MORE >")));
    }
    list.setInnerMarkup(cards);
}

// Runs once per frame from update. The stamp vector is resized when the card count changed since
// the last rebuild, which also forgets what was shown.
void PatcherUi::updateNewsImages() {
    const std::size_t count = std::min(kMaxNewsCards, slides_.size());
    if (count != newsImageShown_.size()) newsImageShown_.assign(count, std::nullopt);
    for (std::size_t i = 0; i < count; ++i) {
        // A card follows its cache file: a file the loader replaced (an invalid one fetched again)
        // is shown anew. While the file is away, the card keeps what it shows.
        const auto stamp = news::cachedImageStamp(settings_.imageCacheDirectory, slides_[i].imageKey);
        // An absent file or an unchanged stamp skips the card, so a picture is not reloaded every
        // frame. A failed show leaves the stamp unset, and the card is tried again next frame.
        if (!stamp || stamp == newsImageShown_[i]) continue;
        auto image = page_->elementById(fmt::format("news-image-{}", i));
        if (!showCachedImage(image, slides_[i].imageKey)) continue;
        fitNewsImage(image, slides_[i]);
        image.setProperty("visibility", "visible");
        newsImageShown_[i] = stamp;
    }
}

// Sizes the card image to cover the card's picture box, keeping its aspect ratio and centring it.
// Only the header is inspected, through stb_image's info call, without decoding pixels. An empty,
// oversized, unreadable or undecodable file answers false and leaves the geometry as it was.
bool PatcherUi::fitNewsImage(document::ElementRef& element, const SlideEntry& slide) {
    if (!element || slide.imageKey.empty()) return false;
    const auto file = news::imageCacheFile(settings_.imageCacheDirectory, slide.imageKey);
    std::error_code error;
    const auto size = std::filesystem::file_size(file, error);
    if (error || size < 1 || size > news::kMaxCachedImageBytes) return false;
    std::ifstream in(file, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(size), '\0');
    if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return false;
    int width = 0;
    int height = 0;
    int channels = 0;
    if (!stbi_info_from_memory(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()),
                               &width, &height, &channels) ||
        width <= 0 || height < 1) {
        return false;
    }
    // The larger ratio makes both sides at least as large as the box. Example: a 608x300 picture
    // gives max(201/300, 304/608) = 0.67, so 408x201 after rounding up, with left (304 - 408) / 2
    // = -52 and top 0: it reaches 52 pixels past each side.
    const float scale = std::max(kCardHeight / static_cast<float>(height), kCardWidth / static_cast<float>(width));
    const int scaledWidth = std::max(1, static_cast<int>(std::ceil(static_cast<float>(width) * scale)));
    const int scaledHeight = std::max(1, static_cast<int>(std::ceil(static_cast<float>(height) * scale)));
    const int left = (304 - scaledWidth) / 2;
    const int top = (201 - scaledHeight) / 2;
    element.setProperty("left", fmt::format("{}px", left));
    element.setProperty("top", fmt::format("{}px", top));
    element.setProperty("width", fmt::format("{}px", scaledWidth));
    element.setProperty("height", fmt::format("{}px", scaledHeight));
    return true;
}

// Works in two stages. While the fresh banner loads, the picture cached under the
// last-valid-banner key is shown once. Once the loader marks the fresh banner done and usable, it
// takes over and then follows its cache file's stamp. With no configured banner, nothing happens.
void PatcherUi::updateHeroBanner() {
    if (banner_.url.empty() || banner_.key.empty()) return;
    auto viewport = page_->elementById("hero-banner-viewport");
    auto image = page_->elementById("hero-banner-image");
    if (!viewport || !image) return;
    if (!lastValidBannerShown_ && showRoundedCachedImage(image, news::kLastValidBannerKey)) {
        viewport.setProperty("visibility", "visible");
        lastValidBannerShown_ = true;
    }
    if (!banner_.done.load() || !banner_.usable.load()) return;
    // Once shown, the fresh banner follows its cache file like the news pictures do.
    const auto stamp = news::cachedImageStamp(settings_.imageCacheDirectory, banner_.key);
    // Before the fresh banner was first shown, a missing stamp does not stop the attempt. After
    // that, a missing stamp keeps the current picture.
    if (currentBannerShown_ && (!stamp || stamp == currentBannerStamp_)) return;
    if (showRoundedCachedImage(image, banner_.key)) {
        viewport.setProperty("visibility", "visible");
        currentBannerShown_ = true;
        currentBannerStamp_ = stamp;
    }
}

// Answers false and leaves the element untouched when the element is null, the key is empty or the
// cache has no source for the key.
bool PatcherUi::showCachedImage(document::ElementRef& element, std::string_view key) {
    if (!element || key.empty()) return false;
    const auto source = news::cachedImageSource(settings_.imageCacheDirectory, key);
    if (!source) return false;
    // Pointing an element at the file it already shows rebuilds the page, which reloads the file
    // when it was replaced since.
    if (element.attribute("src") == *source) element.removeAttribute("src");
    element.setAttribute("src", *source);
    return true;
}

// Prefers the rounded copy stored under the key plus the rounded suffix. When prepareRoundedImage
// fails, the plain picture is shown instead.
bool PatcherUi::showRoundedCachedImage(document::ElementRef& element, std::string_view key) {
    const std::string roundedKey = std::string(key) + std::string(news::kRoundedSuffix);
    if (news::prepareRoundedImage(settings_.imageCacheDirectory, key, roundedKey)) {
        return showCachedImage(element, roundedKey);
    }
    return showCachedImage(element, key);
}

void PatcherUi::showCaption(document::ElementRef& element, const SlideEntry& slide) {
    // Configured captions may carry markup; titles from the website never become markup.
    element.setInnerMarkup(slide.captionIsText ? escapeCardText(slide.caption) : slide.caption);
}

// The fallback is set only when the element exists but the cache cannot supply the slide's
// picture.
void PatcherUi::showSlidePicture(std::string_view elementId, const SlideEntry& slide) {
    auto element = page_->elementById(elementId);
    if (!showCachedImage(element, slide.imageKey) && element) {
        element.setAttribute("src", kSlideFallbackPicture);
    }
}

// Creates an indicator button only for a slide index that has none yet, so repeated calls just
// move the selected class.
void PatcherUi::ensureSlideButtons(std::size_t selected) {
    auto indicators = page_->elementById("slide-indicators");
    if (!indicators) return;
    for (std::size_t i = 0; i < slides_.size(); ++i) {
        const std::string id = fmt::format("slide-btn-{}", i);
        auto button = page_->elementById(id);
        if (!button) {
            button = page_->createElement("button");
            button.setAttribute("id", id);
            button.addClass("slide-btn");
            indicators.appendChild(button);
        }
        button.setClass("selected", i == selected);
    }
}

// An out-of-range index is logged and ignored. If the page is loaded but the back image cannot
// show the slide's cached picture, nothing changes, not even currentSlide_. Otherwise both
// pictures and the indicator selection follow the index, and then the caption does.
void PatcherUi::selectSlide(std::size_t index) {
    if (index >= slides_.size()) {
        diag::logWarn("Ignored invalid slide index {}", index);
        return;
    }
    const auto& slide = slides_[index];
    if (page_ && page_->loaded()) {
        auto back = page_->elementById("slide-image-back");
        if (!showCachedImage(back, slide.imageKey)) return;
        auto captionImage = page_->elementById("slide-caption-image");
        showCachedImage(captionImage, slide.imageKey);
        for (std::size_t i = 0; i < slides_.size(); ++i) {
            if (auto button = page_->elementById(fmt::format("slide-btn-{}", i))) button.setClass("selected", i == index);
        }
    }
    if (auto caption = page_->elementById("slide-caption")) showCaption(caption, slide);
    currentSlide_ = index;
}

}  // namespace quenra::ui
