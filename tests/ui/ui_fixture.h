/*
 * Builds a full patcher page for UI tests. start() serves a configuration, loads it through a
 * config store, creates the download manager, window and PatcherUi, and draws a first frame. The
 * frame, element, input and readback helpers dereference what start() creates, so they can only be
 * used after it. Input helpers push synthetic SDL events stamped with the window's ID, and pump()
 * drains the whole queue into handleEvent before drawing. Link opening and game start are replaced
 * by recorders that fill openedUrls_ and launches_.
 */
#pragma once

// The real page controller on a real window (dummy video driver, software renderer), built from a
// configuration that a real HTTPS server hands out, with a real download manager behind it. Input
// goes through SDL's event queue and PatcherUi::handleEvent, as the main loop feeds it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <SDL.h>
#include <nlohmann/json.hpp>

#include "build_config.h"
#include "patch/download_manager.h"
#include "remote/config_store.h"
#include "remote/log_capture.h"
#include "render/patcher_window.h"
#include "render/sdl_test_support.h"
#include "support/https_test_server.h"
#include "support/test_environment.h"
#include "ui/document/page_document.h"
#include "ui/localization.h"
#include "ui/patcher_ui.h"

namespace quenra::test {

namespace fs = std::filesystem;

// One call of the startGame hook, kept as the patcher passed it.
struct LaunchRecord {
    fs::path program;
    std::vector<std::string> arguments;
    fs::path workingDirectory;
};

// Reads the whole file byte for byte; a file that cannot be opened gives an empty string rather
// than an error.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Creates missing parent folders first, then replaces any existing content; binary mode keeps the
// bytes exactly as given.
inline void writeText(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A configuration that passes validation; tests add or remove keys.
inline nlohmann::json validConfiguration() {
    // Parsed afresh on each call, so a test that adds or removes keys never changes another test's
    // copy.
    return nlohmann::json::parse(R"({
        "version": "1.4.8",
        "manifest_file": "manifest.json",
        "game": {"executable": "bin/kolmar", "arguments": "-window", "working_directory": ""},
        "slides": [],
        "right_text_title": "Chapter Two",
        "right_text_content": "The ember gates are open.",
        "website_url": "https://quenra.example/home",
        "social_discord_url": "https://discord.example/quenra"
    })");
}

// Member initialisers make fresh install, image-cache, temp and config folders for each test
// object, before SetUp runs.
class PatcherUiFixture : public testing::Test {
protected:
    void SetUp() override {
        // Both variables must be set before SDL creates a window and before localization reads the
        // locale, so every test runs headless with the same language whatever the host has.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        setenv("LC_ALL", "C", 1);
        ASSERT_TRUE(ui::initLocalization());
    }

    void TearDown() override {
        // The UI goes first because it was initialised with the window's renderer, the store and
        // the download manager; the others follow in reverse order of creation.
        ui_.reset();
        window_.reset();
        downloads_.reset();
        store_.reset();
    }

    // Serves `configuration`, loads it through a real ConfigStore and brings up the page.
    void start(const nlohmann::json& configuration = validConfiguration()) {
        test::TestResponse response;
        response.body = configuration.dump();
        server_.serve("/config.json", response);
        // The store gets the server's base URL, a cache file in the temp folder and a duration
        // callback that does nothing.
        store_ = std::make_unique<remote::ConfigStore>(server_.baseUrl(), temp_ / "config-cache.json",
                                                       [](std::chrono::milliseconds) {});
        // A failed ASSERT here returns only from start(), not from the calling test; the message
        // carries the store's own error text.
        ASSERT_TRUE(store_->loadConfiguration("config.json")) << store_->lastError();
        patch::DownloadSettings downloadSettings;
        downloadSettings.cdnBaseUrl = server_.baseUrl();
        downloadSettings.gameRoot = install_;
        downloadSettings.tempRoot = temp_;
        downloads_ = std::make_unique<patch::DownloadManager>(std::move(downloadSettings));

        window_ = std::make_unique<render::PatcherWindow>(std::vector<std::string>{"software"});
        ASSERT_TRUE(window_->create()) << window_->lastError();

        ui::PatcherUiSettings settings;
        settings.installDirectory = install_;
        settings.imageCacheDirectory = imageCache_;
        settings.tempRoot = temp_;
        settings.patcherSettingsFile = patcherSettingsFile_;
        settings.versionText = std::string(build::kVersion);
        settings.websiteRootUrl = "https://quenra.example";
        // No browser can be opened here: the opener records what the patcher asked for.
        settings.openUrl = [this](const std::string& url) {
            openedUrls_.push_back(url);
            return true;
        };
        settings.startGame = [this](const fs::path& program, const std::vector<std::string>& arguments,
                                    const fs::path& workingDirectory, std::string*) {
            launches_.push_back({program, arguments, workingDirectory});
            return true;
        };
        ui_ = std::make_unique<ui::PatcherUi>(std::move(settings));
        // initialise takes the window's renderer and the already loaded store and download
        // manager, which is why all of them are built first.
        ASSERT_TRUE(ui_->initialise(window_->window(), window_->renderer(), *store_, *downloads_)) << ui_->lastError();
        frame();
    }

    void frame() {
        ui_->update();
        ui_->render();
    }

    ui::document::ElementRef element(std::string_view id) { return ui_->page()->elementById(id); }

    // The main loop's event pump, for every event queued so far.
    void pump() {
        // Drains every queued event, not just one, then draws one frame, so all effects of a click
        // or keystroke show in the state the test reads next.
        SDL_Event event;
        while (SDL_PollEvent(&event)) ui_->handleEvent(event);
        frame();
    }

    void pushMotion(int x, int y) {
        SDL_Event motion{};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.windowID = SDL_GetWindowID(window_->window());
        motion.motion.x = x;
        motion.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&motion), 1);
    }
    void pushButton(Uint32 type, int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(window_->window());
        event.button.button = button;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.x = x;
        event.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    void clickAt(int x, int y, Uint8 button = SDL_BUTTON_LEFT) {
        // Motion, press and release are queued in this order and handled by a single pump(), like
        // a real pointer that moves onto the target before clicking.
        pushMotion(x, y);
        pushButton(SDL_MOUSEBUTTONDOWN, x, y, button);
        pushButton(SDL_MOUSEBUTTONUP, x, y, button);
        pump();
    }
    void click(std::string_view id, Uint8 button = SDL_BUTTON_LEFT) {
        // A frame is drawn first so the box reflects the current layout rather than the one before
        // the last change.
        frame();
        const auto box = element(id).box();
        // A zero width means the element is not laid out; the ASSERT then returns from click()
        // without queuing any event.
        ASSERT_GT(box.width, 0) << id << " is not laid out";
        // Clicks the box centre using integer division: a box at x 100 with width 81 is hit at x
        // 140.
        clickAt(box.x + box.width / 2, box.y + box.height / 2, button);
    }
    void pushKey(SDL_Keycode key) {
        for (const Uint32 type : {SDL_KEYDOWN, SDL_KEYUP}) {
            SDL_Event event{};
            event.type = type;
            event.key.windowID = SDL_GetWindowID(window_->window());
            event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
            event.key.keysym.sym = key;
            ASSERT_EQ(SDL_PushEvent(&event), 1);
        }
    }
    void pushText(const char* text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(window_->window());
        // Copies one byte less than the buffer holds, and the zeroed event keeps the last byte
        // zero, so the text is always terminated; longer text is cut off.
        std::strncpy(event.text.text, text, sizeof(event.text.text) - 1);
        ASSERT_EQ(SDL_PushEvent(&event), 1);
    }
    // Clicks into a text input, empties it with real keys and types `text`.
    void typeInto(std::string_view id, const char* text) {
        // END puts the caret at the end before the eight backspaces, so at most eight characters
        // of earlier content are removed; longer content keeps its start.
        click(id);
        pushKey(SDLK_END);
        for (int i = 0; i < 8; ++i) pushKey(SDLK_BACKSPACE);
        pushText(text);
        pump();
    }

    // Draws a frame and reads it back from the software renderer.
    Frame readBack() {
        frame();
        Frame shot;
        // ABGR8888 uses four bytes per pixel, so an 800 by 600 output needs 1,920,000 bytes with a
        // row pitch of 3,200.
        SDL_GetRendererOutputSize(window_->renderer(), &shot.width, &shot.height);
        shot.pixels.resize(static_cast<std::size_t>(shot.width) * shot.height * 4);
        // EXPECT rather than ASSERT: a failed read is reported, yet the frame is still returned,
        // holding the zeroed pixels from resize.
        EXPECT_EQ(SDL_RenderReadPixels(window_->renderer(), nullptr, SDL_PIXELFORMAT_ABGR8888, shot.pixels.data(),
                                       shot.width * 4),
                  0)
            << SDL_GetError();
        return shot;
    }

    // Saves the current frame as a PNG artefact.
    fs::path screenshot(const std::string& name) { return savePng(readBack(), name); }

    // The game's settings file inside the install folder; the fixture itself never creates it.
    fs::path settingsFile() const { return install_ / "kolmar.cfg"; }

    HttpsTestServer server_;
    fs::path install_ = makeTempFolder("install");
    fs::path imageCache_ = makeTempFolder("image-cache");
    fs::path temp_ = makeTempFolder("temp");
    fs::path patcherSettingsFile_ = makeTempFolder("config") / "QuenraPatcher" / "settings.json";
    std::unique_ptr<remote::ConfigStore> store_;
    std::unique_ptr<patch::DownloadManager> downloads_;
    std::unique_ptr<render::PatcherWindow> window_;
    std::unique_ptr<ui::PatcherUi> ui_;
    // Filled by the openUrl and startGame recorders, in call order.
    std::vector<std::string> openedUrls_;
    std::vector<LaunchRecord> launches_;
};

}  // namespace quenra::test
