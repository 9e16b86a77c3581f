/*
 * Drives the patcher UI with clicks, keys, wheel events and direct calls, and checks what each
 * input leads to. The expected effects are which addresses open, which games start, and when the
 * settings dialog takes all input. Plain tests first pin down isHttpUrl and newsCardIndex. Fixture
 * tests then read the results from openedUrls_ and launches_.
 */
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "news/news_client.h"
#include "ui/ui_fixture.h"

namespace quenra::ui {
namespace {

using test::PatcherUiFixture;

// The exact warning a refused address logs; tests compare whole log lines against it.
constexpr const char* kRejected = "Rejected an external URL that is not a valid HTTP(S) URL";

// A pinned article whose link ends in its id, so an opened address shows which card was clicked.
news::NewsArticle entry(std::uint64_t id) {
    news::NewsArticle result;
    result.id = id;
    result.title = "Entry " + std::to_string(id);
    result.link = "https://quenra.example/news/" + std::to_string(id);
    return result;
}

class InputRoutingTest : public PatcherUiFixture {
protected:
    // Three entries give cards 0 to 2, and the frame lays them out so their boxes can be clicked.
    void startWithEntries(const nlohmann::json& configuration = test::validConfiguration()) {
        start(configuration);
        ui_->applyPinnedArticles({entry(0), entry(1), entry(2)});
        frame();
    }
    // Makes the patch run complete, so the play button is enabled.
    void completePatchRun() {
        // The play button turns enabled only once the game program exists and an empty plan has
        // been applied; the assertion confirms it.
        test::writeText(install_ / "bin/kolmar", "#!/bin/sh\n");
        downloads_->preparePlan({}, {});
        ui_->applyStatus(downloads_->snapshot());
        frame();
        ASSERT_FALSE(element("launch_button").hasAttribute("disabled"));
    }
    // Puts an element with `id` into the page (inside the status line) so it can be clicked.
    void placeElement(const std::string& id) {
        // The new element gets a box inside the status line, and the frame lays it out before any
        // click.
        element("status_text").setInnerMarkup("<div id=\"" + id + "\">click target</div>");
        frame();
    }
};

TEST(UrlRuleTest, OnlyHttpAndHttpsAddressesPass) {
    struct Case {
        std::string text;
        bool passes;
    };
    const std::vector<Case> cases = {
        {"https://quenra.example/news/1", true},
        {"http://quenra.example", true},
        {"HTTPS://QUENRA.EXAMPLE/NEWS", true},
        {"HtTp://quenra.example", true},
        {"https://" + std::string(4088, 'a'), true},
        {"https://" + std::string(4089, 'a'), false},
        {"", false},
        {"ftp://quenra.example/file", false},
        {"https://quenra.example/a b", false},
        {"https://quenra.example/\ta", false},
        {"https://quenra.example/\x7f", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https:/quenra.example", false},
        {" https://quenra.example", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isHttpUrl(c.text), c.passes) << c.text.substr(0, 60);
}

TEST(NewsCardIdTest, TheNumberAfterTheLastHyphenNamesTheCard) {
    struct Case {
        const char* id;
        std::optional<std::uint64_t> card;
    };
    // The digits after the last hyphen name the card, so "news-card--2" gives 2. A sign, a
    // trailing letter, no digits or more than 64 bits give none, and the id must begin with
    // "news-".
    for (const Case& c : {Case{"news-2", 2}, Case{"news-meta-2", 2}, Case{"news-card-0", 0}, Case{"news-title-12", 12},
                          Case{"news-", std::nullopt}, Case{"news-x", std::nullopt}, Case{"news-card-", std::nullopt},
                          Case{"news-card-2a", std::nullopt}, Case{"news-card--2", 2},
                          Case{"news-card-+2", std::nullopt}, Case{"news-99999999999999999999", std::nullopt},
                          Case{"newsy-2", std::nullopt}, Case{"slide-btn-1", std::nullopt}}) {
        EXPECT_EQ(newsCardIndex(c.id), c.card) << c.id;
    }
}

TEST_F(InputRoutingTest, ClicksOnAnyPartOfACardOpenItsEntry) {
    startWithEntries();
    click("news-meta-2");
    click("news-title-1");
    click("news-image-0");  // hidden until its picture arrives: the click lands on the card
    click("news-card-0");
    EXPECT_EQ(openedUrls_, (std::vector<std::string>{"https://quenra.example/news/2", "https://quenra.example/news/1",
                                                     "https://quenra.example/news/0", "https://quenra.example/news/0"}));

    // "news-2" has no card part but still ends in a number after "news-", so it opens entry 2.
    placeElement("news-2");
    click("news-2");
    EXPECT_EQ(openedUrls_.back(), "https://quenra.example/news/2");
    EXPECT_EQ(openedUrls_.size(), 5u);
}

TEST_F(InputRoutingTest, IdsThatNameNoEntryOpenNothing) {
    startWithEntries();
    // With entries 0 to 2, "news-card-3" names no entry, and the other two ids carry no number.
    for (const char* id : {"news-card-3", "news-", "news-x"}) {
        SCOPED_TRACE(id);
        placeElement(id);
        // The placed element must be the topmost one at that point, or the click would land
        // elsewhere and prove nothing.
        ASSERT_EQ(ui_->elementIdAt(element(id).box().x + 2, element(id).box().y + 2), id);
        click(id);
    }
    EXPECT_TRUE(openedUrls_.empty());
}

TEST_F(InputRoutingTest, DisabledPlayButtonDoesNothing) {
    start();
    ASSERT_TRUE(element("launch_button").hasAttribute("disabled"));
    click("launch_button");
    EXPECT_TRUE(launches_.empty());
    EXPECT_FALSE(ui_->exitRequested());
}

TEST_F(InputRoutingTest, PlayStartsTheConfiguredGame) {
    start();
    completePatchRun();
    // SDL's modifier state is global, so it is set explicitly before the click that reads it.
    SDL_SetModState(KMOD_NONE);
    click("launch_button");
    ASSERT_EQ(launches_.size(), 1u);
    // equivalent compares the files themselves, so a differently spelt path to the same program
    // still matches.
    EXPECT_TRUE(std::filesystem::equivalent(launches_[0].program, install_ / "bin/kolmar"));
    EXPECT_EQ(launches_[0].arguments, std::vector<std::string>{"-window"});
    EXPECT_TRUE(std::filesystem::equivalent(launches_[0].workingDirectory, install_));
    EXPECT_TRUE(ui_->exitRequested());
}

TEST_F(InputRoutingTest, ControlClickStartsTwoInstances) {
    start();
    completePatchRun();
    SDL_SetModState(KMOD_LCTRL);
    test::LogCapture log;
    click("launch_button");
    const auto infos = log.finish("INFO");
    // The modifier is cleared right after the click, so later tests do not click with Control
    // held.
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(launches_.size(), 2u);
    EXPECT_TRUE(ui_->exitRequested());
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Successfully launched 2 game instance(s)"), infos.end());
}

TEST_F(InputRoutingTest, WhileTheDialogIsOpenOnlyTheDialogReacts) {
    startWithEntries();
    completePatchRun();
    click("option-button");
    ASSERT_TRUE(ui_->settingsOpen());
    // The play button and the cards lie under the dialog's backdrop; the router ignores them
    // even when the click reaches them by id.
    frame();
    const auto play = element("launch_button").box();
    clickAt(play.x + play.width / 2, play.y + play.height / 2);
    click("news-card-0");
    EXPECT_TRUE(launches_.empty());
    EXPECT_TRUE(openedUrls_.empty());
    EXPECT_TRUE(ui_->settingsOpen());

    // Escape closes the dialog, and the same play click then launches once.
    pushKey(SDLK_ESCAPE);
    pump();
    EXPECT_FALSE(ui_->settingsOpen());
    click("launch_button");
    EXPECT_EQ(launches_.size(), 1u);
}

TEST_F(InputRoutingTest, RightClickCommandsNothing) {
    startWithEntries();
    completePatchRun();
    for (const char* id : {"launch_button", "option-button", "news-card-1", "website-button"}) {
        click(id, SDL_BUTTON_RIGHT);
    }
    EXPECT_TRUE(launches_.empty());
    EXPECT_TRUE(openedUrls_.empty());
    EXPECT_FALSE(ui_->settingsOpen());
}

TEST_F(InputRoutingTest, WheelScrollsNothing) {
    startWithEntries();
    frame();
    const auto before = element("news-card-2").box();
    const auto list = element("news-list").box();
    // The pointer is moved over the list first so the wheel events go to it. Five steps of -3
    // still leave card 2 where it was.
    pushMotion(list.x + 20, list.y + 20);
    for (int i = 0; i < 5; ++i) {
        SDL_Event wheel{};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.windowID = SDL_GetWindowID(window_->window());
        wheel.wheel.y = -3;
        ASSERT_EQ(SDL_PushEvent(&wheel), 1);
    }
    pump();
    const auto after = element("news-card-2").box();
    EXPECT_EQ(after.x, before.x);
    EXPECT_EQ(after.y, before.y);
    EXPECT_TRUE(openedUrls_.empty());
}

TEST_F(InputRoutingTest, WebsiteAndSocialLinks) {
    struct Case {
        const char* name;
        std::optional<std::string> websiteUrl;  // nothing: the key is missing
        std::optional<std::string> opened;      // nothing: refused with the WARN line
    };
    const std::vector<Case> cases = {
        {"configured", "https://quenra.example/home", "https://quenra.example/home"},
        {"capital scheme", "HTTPS://QUENRA.EXAMPLE/HOME", "HTTPS://QUENRA.EXAMPLE/HOME"},
        {"missing", std::nullopt, "https://quenra.example"},
        {"empty", "", std::nullopt},
        {"space", "https://quenra.example/a b", std::nullopt},
        {"ftp", "ftp://quenra.example/", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto configuration = test::validConfiguration();
        configuration.erase("website_url");
        if (c.websiteUrl) configuration["website_url"] = *c.websiteUrl;
        // The UI is restarted for each configuration, and openedUrls_ is cleared by hand because
        // earlier cases filled it.
        TearDown();
        openedUrls_.clear();
        start(configuration);
        test::LogCapture log;
        click("website-button");
        const auto warnings = log.finish("WARN");
        if (c.opened) {
            EXPECT_EQ(openedUrls_, std::vector<std::string>{*c.opened});
            EXPECT_TRUE(warnings.empty());
        } else {
            EXPECT_TRUE(openedUrls_.empty());
            EXPECT_EQ(warnings, std::vector<std::string>{kRejected});
        }
    }
}

TEST_F(InputRoutingTest, SocialLinkOpensOnlyWhenConfiguredAsText) {
    auto configuration = test::validConfiguration();
    start(configuration);
    click("notch-discord");
    EXPECT_EQ(openedUrls_, std::vector<std::string>{"https://discord.example/quenra"});

    // Without social_discord_url the notch opens nothing and, unlike the website button, logs no
    // warning.
    configuration.erase("social_discord_url");
    TearDown();
    openedUrls_.clear();
    start(configuration);
    test::LogCapture log;
    click("notch-discord");
    EXPECT_TRUE(log.finish("WARN").empty());
    EXPECT_TRUE(openedUrls_.empty());
}

TEST_F(InputRoutingTest, InvalidUtf8AddressIsNotOpened) {
    start();
    test::LogCapture log;
    // A 0xff byte never occurs in UTF-8, so this address is refused with one warning.
    ui_->openExternalUrl("https://quenra.example/\xff");
    EXPECT_TRUE(openedUrls_.empty());
    EXPECT_EQ(log.finish("WARN").size(), 1u);
}

TEST_F(InputRoutingTest, OutOfRangeSlideIsIgnored) {
    startWithEntries();
    test::LogCapture log;
    // Index 3 is refused with a warning naming it, and the current slide stays at 0.
    ui_->selectSlide(3);
    EXPECT_EQ(log.finish("WARN"), std::vector<std::string>{"Ignored invalid slide index 3"});
    EXPECT_EQ(ui_->currentSlide(), 0u);
}

}  // namespace
}  // namespace quenra::ui
