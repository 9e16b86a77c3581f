/*
 * Drives the patcher UI fixture through the news panel: each test starts the UI, feeds it pinned
 * articles or a configuration, runs frames, and reads back elements, image cache files and
 * rendered pixels. The helpers build articles whose image cache key ties an id to its picture URL.
 * They serve PNG bytes from the fixture's test server. For pictures meant to be present at once,
 * they also write the same bytes to the cache file for that key. Checks that depend on the
 * background loader poll the frame loop through frameUntil rather than waiting on the loader
 * directly.
 */
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "news/image_cache.h"
#include "news/news_client.h"
#include "ui/ui_fixture.h"

namespace quenra::ui {
namespace {

using test::PatcherUiFixture;

// A PNG of the given size with a warm gradient, as bytes.
std::string pngBytes(int width, int height) {
    // Three bytes per pixel (RGB, no alpha), matching the 3 channels and the width * 3 stride
    // passed to the writer below.
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            unsigned char* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
            // Red runs from 120 at the left edge toward 240 and green from 60 at the top toward
            // 140; for width 1000 the pixel at x 500 gets red 120 + 60000 / 1000 = 180, and
            // integer maths keeps every value below 256.
            pixel[0] = static_cast<unsigned char>(120 + 120 * x / width);
            pixel[1] = static_cast<unsigned char>(60 + 80 * y / height);
            pixel[2] = 40;
        }
    }
    std::string bytes;
    // The callback appends each chunk the encoder hands over, so the whole PNG ends up in bytes
    // through the context pointer.
    stbi_write_png_to_func(
        [](void* context, void* data, int size) { static_cast<std::string*>(context)->append(static_cast<char*>(data), size); },
        &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}

news::NewsArticle article(std::uint64_t id, std::string title, std::string displayDate = "",
                          std::string imageUrl = "") {
    news::NewsArticle result;
    result.id = id;
    result.title = std::move(title);
    result.link = "https://quenra.example/news/" + std::to_string(id);
    result.displayDate = std::move(displayDate);
    result.imageUrl = std::move(imageUrl);
    // Only an article with a picture gets a cache key, built from the id and the URL; id 7 with
    // URL U yields "news-api:7:U", so the same URL under another id maps to another cache file.
    if (!result.imageUrl.empty()) result.imageCacheKey = "news-api:" + std::to_string(id) + ":" + result.imageUrl;
    return result;
}

class NewsPanelTest : public PatcherUiFixture {
protected:
    void serveBytes(const std::string& path, std::string bytes) {
        test::TestResponse response;
        response.body = std::move(bytes);
        server_.serve(path, response);
    }
    // Serves a picture at `path` and puts it in the image cache under the article's key.
    news::NewsArticle articleWithPicture(std::uint64_t id, int width, int height) {
        const std::string path = "/pictures/" + std::to_string(id) + ".png";
        const std::string bytes = pngBytes(width, height);
        serveBytes(path, bytes);
        auto result = article(id, "Article " + std::to_string(id), "", server_.url(path));
        // The cache file is written before applyPinnedArticles, so the card can show the picture
        // after a single frame; the served copy stays available for any fetch the loader still
        // makes.
        test::writeText(news::imageCacheFile(imageCache_, result.imageCacheKey), bytes);
        return result;
    }
    // The share of the pixels of an element's box drawn in (about) one colour, from the frame read back.
    double shareOfColour(std::string_view id, int red, int green, int blue) {
        // Draws a frame first so the read-back reflects the current document state.
        frame();
        int width = 0;
        int height = 0;
        SDL_GetRendererOutputSize(window_->renderer(), &width, &height);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
        // ABGR8888 is a packed 32-bit format, so on a little-endian host each pixel's bytes lie in
        // memory as red, green, blue, alpha, the order the comparison below reads them in.
        if (SDL_RenderReadPixels(window_->renderer(), nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4) !=
            0) {
            ADD_FAILURE() << SDL_GetError();
            return 0;
        }
        const auto box = element(id).box();
        std::size_t matching = 0;
        std::size_t total = 0;
        // The element's box is clamped to the output size, so a box partly off-screen counts only
        // its visible pixels.
        for (int y = std::max(0, box.y); y < std::min(height, box.y + box.height); ++y) {
            for (int x = std::max(0, box.x); x < std::min(width, box.x + box.width); ++x) {
                const unsigned char* pixel = &pixels[(static_cast<std::size_t>(y) * width + x) * 4];
                ++total;
                // A channel matches when it lies within 29 of the wanted value; alpha is not
                // compared.
                if (std::abs(pixel[0] - red) < 30 && std::abs(pixel[1] - green) < 30 &&
                    std::abs(pixel[2] - blue) < 30) {
                    ++matching;
                }
            }
        }
        // A box with no visible pixels gives 0 instead of dividing by zero.
        return total == 0 ? 0.0 : static_cast<double>(matching) / static_cast<double>(total);
    }

    // Runs frames until `done` holds or about five seconds passed (the loader works in the background).
    template <typename Predicate>
    bool frameUntil(Predicate done) {
        // 500 rounds with a 10 ms pause give about five seconds plus the frames' own time; the
        // predicate is checked once more at the end, so a condition met by the last frame still
        // counts.
        for (int i = 0; i < 500 && !done(); ++i) {
            frame();
            SDL_Delay(10);
        }
        return done();
    }
};

TEST_F(NewsPanelTest, FiveArticlesGiveThreeCardsWithTheirKickers) {
    start();
    test::LogCapture log;
    // Articles are given newest id first; only the first three become cards, while slides keeps
    // all five.
    ui_->applyPinnedArticles({article(5, "Fifth"), article(4, "Fourth", "Jan 4, 2024"), article(3, "Third"),
                              article(2, "Second"), article(1, "First")});
    frame();

    // The log must hold exactly one INFO line, and it counts all five articles rather than the
    // three shown cards.
    EXPECT_EQ(log.finish("INFO"), std::vector<std::string>{"News panel updated with 5 pinned API article(s)"});
    EXPECT_EQ(ui_->slides().size(), 5u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(element("news-card-" + std::to_string(i))) << i;
    EXPECT_FALSE(element("news-card-3"));
    EXPECT_FALSE(element("news-empty"));
    // The first card without a date reads LATEST UPDATE, the dated second card PINNED with its
    // date, and the undated third QUENRA NEWS.
    EXPECT_EQ(element("news-kicker-0").text(), "LATEST UPDATE");
    EXPECT_EQ(element("news-kicker-1").text(), "PINNED  |  Jan 4, 2024");
    EXPECT_EQ(element("news-kicker-2").text(), "QUENRA NEWS");
    EXPECT_EQ(element("news-title-0").text(), "Fifth");
    EXPECT_EQ(element("news-meta-2").text(), "READ MORE >");
    EXPECT_EQ(element("news-visual-label-1").text(), "QUENRA");
    // Each visual carries a variant class named after its card index.
    EXPECT_TRUE(element("news-visual-2").hasClass("variant-2"));
}

TEST_F(NewsPanelTest, TitleMarkupIsShownLiterally) {
    start();
    // The title mixes every character that escapeCardText rewrites with tags that would change the
    // page if they were parsed.
    const std::string title = "Tom & Jerry <b>bold</b> \"quoted\" 'single' <script>x</script>";
    ui_->applyPinnedArticles({article(1, title, "<i>Jan 1</i>")});
    frame();
    // Title and kicker keep the markup as plain text, the date's tags included.
    EXPECT_EQ(element("news-title-0").text(), title);
    EXPECT_EQ(element("news-kicker-0").text(), "PINNED  |  <i>Jan 1</i>");
    // escapeCardText turns & < > " and ' into entities, with the apostrophe as a numeric
    // reference.
    EXPECT_EQ(escapeCardText(title),
              "Tom &amp; Jerry &lt;b&gt;bold&lt;/b&gt; &quot;quoted&quot; &#39;single&#39; &lt;script&gt;x&lt;/script&gt;");
}

TEST_F(NewsPanelTest, CachedPicturesCoverTheirCardBox) {
    start();
    // Both pictures are cached before the articles arrive, so one frame is enough to place them.
    ui_->applyPinnedArticles({articleWithPicture(1, 1000, 500), articleWithPicture(2, 304, 201)});
    frame();

    auto wide = element("news-image-0");
    // Covering the 304x201 card: 1000x500 scaled to height 201 gives width 402, and centring it
    // puts left at (304 - 402) / 2 = -49.
    EXPECT_EQ(wide.property("left"), "-49px");
    EXPECT_EQ(wide.property("top"), "0px");
    EXPECT_EQ(wide.property("width"), "402px");
    EXPECT_EQ(wide.property("height"), "201px");
    EXPECT_EQ(wide.property("visibility"), "visible");
    // The src points at the cache file for the key the slide keeps, not at the served URL.
    EXPECT_EQ(wide.attribute("src"), news::cachedImageSource(imageCache_, ui_->slides()[0].imageKey));

    auto exact = element("news-image-1");
    // A 304x201 picture matches the card exactly, so it is placed with no offset.
    EXPECT_EQ(exact.property("left"), "0px");
    EXPECT_EQ(exact.property("top"), "0px");
    EXPECT_EQ(exact.property("width"), "304px");
    EXPECT_EQ(exact.property("height"), "201px");
}

TEST_F(NewsPanelTest, PictureArrivingLaterIsShownByTheFrameLoop) {
    start();
    const std::string bytes = pngBytes(608, 402);
    serveBytes("/late.png", bytes);
    // Nothing is cached here, so the picture has to come from the server through the background
    // loader.
    ui_->applyPinnedArticles({article(7, "Late picture", "", server_.url("/late.png"))});
    ASSERT_TRUE(frameUntil([&] { return element("news-image-0").property("visibility") == "visible"; }));
    // 608x402 halves to 304x201, the card's size.
    EXPECT_EQ(element("news-image-0").property("width"), "304px");
    // Running many frames must not fetch the picture a second time.
    EXPECT_EQ(server_.requestCount("/late.png"), 1u);
}

// A PNG of one colour, as bytes.
std::string solidPng(int width, int height, unsigned char red, unsigned char green, unsigned char blue) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < pixels.size(); i += 3) {
        pixels[i] = red;
        pixels[i + 1] = green;
        pixels[i + 2] = blue;
    }
    std::string bytes;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            static_cast<std::string*>(context)->append(static_cast<char*>(data), static_cast<std::size_t>(size));
        },
        &bytes, width, height, 3, pixels.data(), width * 3);
    return bytes;
}

TEST_F(NewsPanelTest, PictureReplacedInTheCacheIsShown) {
    // Of another size than the first picture, so the replaced file differs in size as well as time.
    const std::string green = solidPng(612, 404, 20, 220, 20);
    struct Case {
        const char* name;
        std::string cachedAtStart;  // what the card shows first
        bool loaderReplacesIt;      // an invalid file is fetched again; a valid one is replaced here
    };
    const std::vector<Case> cases = {
        {"invalid cached file fetched again", "not a picture", true},
        {"valid cached file replaced", solidPng(608, 402, 20, 20, 220), false},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.name);
        // Each case begins from a freshly started UI; TearDown is called by hand first so the
        // previous case's UI is gone.
        TearDown();
        start();
        // The loader is held on an earlier request until the card shows the file cached at start.
        std::promise<void> release;
        // A shared future is copied into the handler, so the server side can wait on it while the
        // test keeps the promise.
        std::shared_future<void> released = release.get_future().share();
        server_.handle("/held.png", [released](const test::RecordedRequest&) {
            released.wait();
            // Once released, the held request ends with a 404 rather than a picture.
            return test::TestResponse{.status = 404};
        });
        // Issued before the article so it is the earlier request that holds the loader.
        ui_->requestImage("held", server_.url("/held.png"));
        // In the invalid case the server has the green picture the loader must fetch; in the valid
        // case it serves the same blue bytes that are cached, so any green can only come from the
        // file replaced below.
        serveBytes("/replaced.png", item.loaderReplacesIt ? green : item.cachedAtStart);
        auto picture = article(9, "Replaced picture", "", server_.url("/replaced.png"));
        const std::filesystem::path cached = news::imageCacheFile(imageCache_, picture.imageCacheKey);
        test::writeText(cached, item.cachedAtStart);
        ui_->applyPinnedArticles({picture});
        frame();
        // Even the unusable cached file is set as the source at once, with the image visible.
        EXPECT_EQ(element("news-image-0").property("visibility"), "visible");
        EXPECT_EQ(element("news-image-0").attribute("src"),
                  news::cachedImageSource(imageCache_, picture.imageCacheKey));
        if (item.loaderReplacesIt) {
            // Before release, green is nearly absent because the unusable file has not yet been
            // replaced.
            EXPECT_LT(shareOfColour("news-visual-0", 20, 220, 20), 0.1);
        } else {
            // The cached blue picture is what the card shows before anything changes.
            EXPECT_GT(shareOfColour("news-visual-0", 20, 20, 220), 0.5);
            // As the loader does: a new file renamed over the old one.
            test::writeText(cached.string() + ".download", green);
            std::filesystem::rename(cached.string() + ".download", cached);
        }
        // Releasing the held request lets the loader go on; from here the card must turn green
        // within the frameUntil window.
        release.set_value();
        EXPECT_TRUE(frameUntil([&] { return shareOfColour("news-visual-0", 20, 220, 20) > 0.5; }));
        std::filesystem::remove(cached);
    }
}

TEST_F(NewsPanelTest, EmptyArticleListKeepsTheConfiguredSlides) {
    auto configuration = test::validConfiguration();
    // The two configured slides have their own captions and links; the ampersand checks that a
    // caption is shown as text.
    configuration["slides"] = nlohmann::json::parse(R"([
        {"path": "slides/one.png", "order": 1, "url": "https://quenra.example/one", "caption": "Embers rise"},
        {"path": "slides/two.png", "order": 2, "url": "https://quenra.example/two", "caption": "Second & last"}])");
    start(configuration);
    ASSERT_EQ(ui_->slides().size(), 2u);
    EXPECT_EQ(element("news-title-0").text(), "Embers rise");
    EXPECT_EQ(element("news-title-1").text(), "Second & last");
    EXPECT_EQ(element("news-kicker-1").text(), "QUENRA NEWS");

    // An empty article list is not taken as an update: slide count, link and caption stay those of
    // the configuration.
    ui_->applyPinnedArticles({});
    frame();
    ASSERT_EQ(ui_->slides().size(), 2u);
    EXPECT_EQ(ui_->slides()[0].linkUrl, "https://quenra.example/one");
    EXPECT_EQ(element("news-title-0").text(), "Embers rise");
}

TEST_F(NewsPanelTest, NoSlidesAndNoArticlesShowTheEmptyText) {
    start();
    // With no configured slides and no articles, the placeholder text shows and no card exists.
    EXPECT_EQ(element("news-empty").text(), "Quenra news will appear here.");
    EXPECT_FALSE(element("news-card-0"));
}

TEST_F(NewsPanelTest, BannerWithoutAnHttpAddressNeverShows) {
    // A last valid banner from an earlier run is there, yet without a usable URL nothing shows it.
    test::writeText(news::imageCacheFile(imageCache_, news::kLastValidBannerKey), pngBytes(1446, 808));
    for (const char* url : {"", "ftp://banners.example/hero.png"}) {
        SCOPED_TRACE(url);
        auto configuration = test::validConfiguration();
        // The empty string leaves hero_banner_url out of the configuration; the ftp address sets
        // it to a non-http scheme.
        if (*url) configuration["hero_banner_url"] = url;
        TearDown();
        start(configuration);
        // Several frames give the loader a chance to show something before the checks.
        for (int i = 0; i < 5; ++i) frame();
        EXPECT_EQ(element("hero-banner-viewport").property("visibility"), "hidden");
        EXPECT_FALSE(element("hero-banner-image").hasAttribute("src"));
    }
}

TEST_F(NewsPanelTest, BannerShowsTheLastValidPictureThenTheFreshOne) {
    // A cached last valid banner lets the viewport be visible right after start, before any fetch.
    test::writeText(news::imageCacheFile(imageCache_, news::kLastValidBannerKey), pngBytes(1446, 808));
    serveBytes("/hero.png", pngBytes(1446, 808));
    auto configuration = test::validConfiguration();
    configuration["hero_banner_url"] = server_.url("/hero.png");
    configuration["hero_banner_revision"] = "7";
    start(configuration);

    EXPECT_EQ(element("hero-banner-viewport").property("visibility"), "visible");
    // The fresh banner's key holds the revision and the URL; with revision 7 it is
    // "hero-banner:7:" followed by the served URL.
    const std::string freshKey = "hero-banner:7:" + server_.url("/hero.png");
    ASSERT_TRUE(frameUntil([&] {
        // The source must settle on the cache file for the fresh key with kRoundedSuffix appended,
        // not on the last valid banner.
        return element("hero-banner-image").attribute("src") ==
               news::cachedImageSource(imageCache_, freshKey + std::string(news::kRoundedSuffix));
    }));
    // A single fetch serves the fresh banner.
    EXPECT_EQ(server_.requestCount("/hero.png"), 1u);
}

TEST_F(NewsPanelTest, MainPageScreenshot) {
    serveBytes("/hero.png", pngBytes(1446, 808));
    auto configuration = test::validConfiguration();
    configuration["hero_banner_url"] = server_.url("/hero.png");
    start(configuration);
    // Two cached pictures around a dated article without a picture put both kinds of card on the
    // page.
    ui_->applyPinnedArticles({articleWithPicture(3, 1000, 500), article(2, "Server maintenance on Friday", "Jan 2, 2024"),
                              articleWithPicture(1, 304, 201)});
    patch::ProgressSnapshot upToDate;
    // A snapshot that is not idle, with every other field at its default, sets the status area
    // before the screenshot.
    upToDate.idle = false;
    ui_->applyStatus(upToDate);
    // The screenshot waits for the banner so that it appears in the image.
    ASSERT_TRUE(frameUntil([&] { return element("hero-banner-viewport").property("visibility") == "visible"; }));
    const auto path = screenshot("patcher_ui_main_page");
    EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace quenra::ui

namespace quenra::ui {
namespace {

// A document with the optional carousel elements: selecting a slide whose picture is cached shows
// it, and an article title becomes the caption as text.
TEST_F(NewsPanelTest, CarouselCaptionOfAnArticleIsText) {
    start();
    auto first = articleWithPicture(1, 640, 360);
    auto second = articleWithPicture(2, 640, 360);
    second.title = "<b>Bold</b> & more";
    // The third picture is neither served nor cached, so its slide has no picture to select.
    auto third = article(3, "Not cached yet", "", server_.url("/missing.png"));
    ui_->applyPinnedArticles({first, second, third});
    // The carousel elements are injected after the articles are applied; selectSlide then finds
    // them by id.
    element("chapter-text").setInnerMarkup(
        "<img id=\"slide-image-back\"><img id=\"slide-caption-image\"><div id=\"slide-caption\">old</div>");
    frame();

    ui_->selectSlide(1);
    EXPECT_EQ(ui_->currentSlide(), 1u);
    // The caption shows the title's markup as text.
    EXPECT_EQ(element("slide-caption").text(), "<b>Bold</b> & more");
    // The back image takes the selected slide's cached picture.
    EXPECT_EQ(element("slide-image-back").attribute("src"), news::cachedImageSource(imageCache_, second.imageCacheKey));

    // A slide whose picture is not cached leaves the selection as it was.
    ui_->selectSlide(2);
    EXPECT_EQ(ui_->currentSlide(), 1u);
    EXPECT_EQ(element("slide-caption").text(), "<b>Bold</b> & more");
}

}  // namespace
}  // namespace quenra::ui
