// The page and the settings dialog in every language: each text the player reads fits its box,
// Screenshots of a few languages go to the artefacts.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#include "ui/embedded_resources.h"
#include "ui/ui_fixture.h"

namespace quenra::ui {
namespace {

using test::PatcherUiFixture;

// Copies an embedded resource's bytes into a string; a missing resource gives an empty string.
std::string embeddedText(std::string_view path) {
    const auto resource = findEmbeddedResource(path);
    if (!resource) return {};
    return {reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size()};
}

// The ids of the page's elements whose text comes from the localization table.
std::vector<std::string> keyedElementIds() {
    const std::string html = embeddedText("resources/ui/main.html");
    // Matches an opening tag whose first attribute is id and which has a data-text attribute later
    // in the same tag, capturing the id; for <div id="x" class="y" data-text=...> it yields x.
    const std::regex keyed(R"re(<[a-z]+ id="([^"]+)"[^>]*data-text=)re");
    std::vector<std::string> ids;
    for (auto it = std::sregex_iterator(html.begin(), html.end(), keyed); it != std::sregex_iterator(); ++it) {
        ids.push_back((*it)[1].str());
    }
    return ids;
}

class PageLanguagesTest : public PatcherUiFixture {
protected:
    void startIn(const std::string& language) {
        // The language is set before start so the page comes up in it.
        ASSERT_TRUE(initLocalization(embeddedText("resources/ui/localization.json"), language));
        start();
    }

    void TearDown() override {
        PatcherUiFixture::TearDown();
        // English is restored after each test so later tests see the default texts.
        initLocalization(embeddedText("resources/ui/localization.json"), "en");
    }

    // Every keyed element that is shown holds its text inside its own box (a pixel of rounding).
    void expectTextsFit(const std::string& language, const std::set<std::string>& skipped = {}) {
        for (const std::string& id : keyedElementIds()) {
            if (skipped.contains(id)) continue;
            auto shown = element(id);
            ASSERT_TRUE(shown) << id;
            const auto box = shown.box();
            if (box.width == 0 || box.height == 0) continue;  // not shown in this state
            const auto extent = shown.contentExtent();
            // An element without text content has nothing to measure.
            if (extent.width == 0) continue;
            // The text's left, right and bottom edges must stay within the box, each with one
            // pixel of slack.
            EXPECT_GE(extent.x + 1, box.x) << language << " #" << id << ": " << shown.text();
            EXPECT_LE(extent.x + extent.width, box.x + box.width + 1) << language << " #" << id << ": " << shown.text();
            EXPECT_LE(extent.y + extent.height, box.y + box.height + 1)
                << language << " #" << id << ": " << shown.text();
        }
    }

    void saveScreenshot(const std::string& name) {
        frame();
        SDL_Renderer* renderer = window_->renderer();
        int width = 0;
        int height = 0;
        ASSERT_EQ(SDL_GetRendererOutputSize(renderer, &width, &height), 0);
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height * 4);
        ASSERT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_ABGR8888, pixels.data(), width * 4), 0);
        // Alpha is forced to 255 so the saved PNG is opaque whatever alpha the renderer left.
        for (std::size_t i = 3; i < pixels.size(); i += 4) pixels[i] = 255;
        const auto path = test::artefactsDir() / (name + ".png");
        stbi_write_png(path.string().c_str(), width, height, 4, pixels.data(), width * 4);
    }

    // A download under way, with the pause button beside the bar.
    static patch::ProgressSnapshot downloading() {
        patch::ProgressSnapshot snapshot;
        snapshot.idle = false;
        // 46 of 200 files and 12.9 MB of 314 MB; 12.9 / 314 is about 4.1%, the percent given.
        snapshot.totalFiles = 200;
        snapshot.completedFiles = 46;
        snapshot.bytesTotal = 314'000'000;
        snapshot.bytesDone = 12'900'000;
        snapshot.percent = 4.1f;
        snapshot.bytesPerSecond = 5'200'000.0;
        return snapshot;
    }
};

TEST_F(PageLanguagesTest, EveryTextFitsItsBoxOnThePageAndInTheDialog) {
    // Each language starts a fresh UI; the end of the loop releases ui_ and window_ so startIn
    // builds new ones.
    for (const std::string language : {"en", "fr", "es", "de", "it", "pl", "pt", "tr", "nl", "ru", "da", "cs", "hu"}) {
        SCOPED_TRACE(language);
        startIn(language);
        // A non-English page whose button still reads PLAY GAME means the table was not applied.
        if (language != "en") EXPECT_NE(element("launch_button").text(), "PLAY GAME") << "translated";

        ui_->applyStatus(downloading());
        frame();
        expectTextsFit(language);

        // The failure card with its "Try again".
        auto failed = downloading();
        failed.hasFailures = true;
        failed.failedFiles = 154;
        failed.lastError = "Server returned HTTP 503";
        failed.lastErrorKind = patch::FailureKind::ServerRefused;
        ui_->applyStatus(failed);
        frame();
        // The retry button must be displayed, or the fit check would skip it as zero-sized.
        ASSERT_EQ(element("retry-button").property("display"), "block");
        expectTextsFit(language);

        // The dialog with both custom rows shown.
        ui_->openSettings();
        element("config-resolution").setValue("custom");
        element("config-download-limit").setValue("custom");
        frame();
        expectTextsFit(language);

        ui_->closeSettings();
        ui_.reset();
        window_.reset();
    }
}

TEST_F(PageLanguagesTest, ScreenshotsOfTheCardAndTheDialog) {
    // The images go to the artefacts directory as page-downloading-<language> and
    // settings-dialog-<language>.
    for (const std::string language : {"de", "ru", "pl"}) {
        startIn(language);
        ui_->applyStatus(downloading());
        saveScreenshot("page-downloading-" + language);
        ui_->openSettings();
        saveScreenshot("settings-dialog-" + language);
        ui_->closeSettings();
        ui_.reset();
        window_.reset();
    }
}

}  // namespace
}  // namespace quenra::ui
