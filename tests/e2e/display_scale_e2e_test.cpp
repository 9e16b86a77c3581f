// The real patcher on screens of other sizes and scales, each an X server of the test's own: the
// window takes the desktop's scale (Xft.dpi, as GNOME and KDE set it), stays inside a small screen,
// and answers clicks where it draws.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "e2e/patcher_fixture.h"
#include "support/child_process.h"
#include "support/own_x_display.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Geometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// xdotool's --shell output is NAME=value lines; only X, Y, WIDTH and HEIGHT are taken, and a
// failed run gives nullopt.
std::optional<Geometry> windowGeometry(const std::string& window) {
    const auto result = runProgram("/usr/bin/xdotool", {"getwindowgeometry", "--shell", window});
    if (result.exitCode != 0) return std::nullopt;
    Geometry geometry;
    std::istringstream lines(result.output);
    for (std::string line; std::getline(lines, line);) {
        const auto equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = line.substr(0, equals);
        // A value atoi cannot read becomes 0.
        const int value = std::atoi(line.c_str() + equals + 1);
        if (name == "X") geometry.x = value;
        if (name == "Y") geometry.y = value;
        if (name == "WIDTH") geometry.width = value;
        if (name == "HEIGHT") geometry.height = value;
    }
    return geometry;
}

class DisplayScaleEndToEnd : public PatcherEndToEnd {
protected:
    void writePatcherSettings(const std::string& json) {
        // The patcher reads this file when XDG_CONFIG_HOME points at config(), as each test that
        // uses it arranges.
        fs::create_directories(config() / "QuenraPatcher");
        std::ofstream(config() / "QuenraPatcher" / "settings.json") << json;
    }
    fs::path config() const { return root / "config"; }

    // Waits for the install, then clicks PLAY where a window of `geometry` draws it and checks
    // that the game started: input lands where the scaled page shows its button.
    void playThroughScaledWindow(Running& patcher, const std::string& window, const Geometry& geometry) {
        ASSERT_TRUE(waitForGameToMatchBuild()) << log();
        // Scale relative to a 1146-pixel-wide window: 1719 / 1146 = 1.5 at 150%.
        const double scale = geometry.width / 1146.0;
        // Clicks repeat every 500 ms, up to 60 times (about 30 s), until the game writes
        // started.txt, in case the button does not take the first click.
        for (int attempt = 0; attempt < 60 && !fs::exists(game / "started.txt"); ++attempt) {
            // Unscaled button coordinates times the scale, rounded: at 1.5 a point at x = 100
            // becomes 150.
            clickInWindow(window, static_cast<int>(std::lround(kPlayButtonX * scale)),
                          static_cast<int>(std::lround(kPlayButtonY * scale)));
            std::this_thread::sleep_for(500ms);
        }
        EXPECT_EQ(waitForExit(patcher), 0) << output(patcher);
        EXPECT_TRUE(fs::exists(game / "started.txt")) << log();
    }
};

TEST_F(DisplayScaleEndToEnd, TakesTheDesktopScaleFromXftDpi) {
    OwnXDisplay screen(2560, 1440);
    ASSERT_TRUE(screen.started()) << screen.error();
    // Xft.dpi 144 is 1.5 times the usual 96, which the log reports as 150%.
    ASSERT_TRUE(screen.setResources("Xft.dpi:\t144\n")) << screen.error();
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher({{"XDG_CONFIG_HOME", config().string()}});
    const auto window = waitForVisibleWindow("Quenra Patcher");
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(waitForLog("Drawing at 150% (1719 x 1094 pixels)", 30s)) << log();
    const auto geometry = windowGeometry(*window);
    ASSERT_TRUE(geometry);
    // 1719 = 1146 × 1.5, the same width the log line states.
    EXPECT_EQ(geometry->width, 1719);
    EXPECT_EQ(geometry->height, 1094);
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    // The second of waiting lets the page settle before the screenshot.
    std::this_thread::sleep_for(1s);
    saveScreenshot("e2e-scale-150-xft-dpi.png");
    playThroughScaledWindow(patcher, *window, *geometry);
}

TEST_F(DisplayScaleEndToEnd, TheUiScaleSettingWinsOverTheDesktop) {
    OwnXDisplay screen(2560, 1600);
    ASSERT_TRUE(screen.started()) << screen.error();
    ASSERT_TRUE(screen.setResources("Xft.dpi:\t144\n")) << screen.error();
    // ui_scale 200 overrides the 144 dpi from the desktop, giving 200% and 2292 = 1146 × 2 pixels
    // wide.
    writePatcherSettings(R"({"format": 1, "ui_scale": 200})");
    auto patcher = startPatcher({{"XDG_CONFIG_HOME", config().string()}});
    const auto window = waitForVisibleWindow("Quenra Patcher");
    ASSERT_TRUE(window) << log();
    ASSERT_TRUE(waitForLog("Drawing at 200% (2292 x 1458 pixels)", 30s)) << log();
    // The test only checks the scale, so it closes the patcher and expects a clean exit.
    requestClose(patcher);
    EXPECT_EQ(waitForExit(patcher, 30s), 0) << output(patcher);
}

// A 1920 x 1080 laptop at 150% gives 1280 x 720 to programs: the window shrinks to fit whole.
TEST_F(DisplayScaleEndToEnd, ShrinksToFitAScreenSmallerThanTheWindow) {
    OwnXDisplay screen(1280, 720);
    ASSERT_TRUE(screen.started()) << screen.error();
    ASSERT_TRUE(startCdn()) << nginx->error();
    auto patcher = startPatcher({{"XDG_CONFIG_HOME", config().string()}});
    const auto window = waitForVisibleWindow("Quenra Patcher");
    ASSERT_TRUE(window) << log();
    // 98% gives a width of about 1123 pixels, which fits the 1280-pixel width.
    ASSERT_TRUE(waitForLog("Drawing at 98%", 30s)) << log();
    const auto geometry = windowGeometry(*window);
    ASSERT_TRUE(geometry);
    EXPECT_LE(geometry->width, 1280);
    EXPECT_LE(geometry->height, 720);
    // Both the position and the far edges must lie on the screen, so the whole window is visible.
    EXPECT_GE(geometry->x, 0);
    EXPECT_GE(geometry->y, 0);
    EXPECT_LE(geometry->x + geometry->width, 1280);
    EXPECT_LE(geometry->y + geometry->height, 720);
    ASSERT_TRUE(waitForGameToMatchBuild()) << log();
    std::this_thread::sleep_for(1s);
    saveScreenshot("e2e-screen-1280x720.png");
    playThroughScaledWindow(patcher, *window, *geometry);
}

}  // namespace
}  // namespace quenra::test
