/*
 * Tests how PatcherWindow comes up. It tries renderer names in order, logs and remembers failures,
 * and falls back to an OpenGL context when no SDL renderer works. The window tests run on a
 * headless or X11 video driver and capture standard error to look for log lines. Only create()
 * runs inside IgnoreSystemLibraryLeaks. Results are then read through the window, renderer and
 * context getters and lastError().
 */
#include "render/patcher_window.h"

#include <gtest/gtest.h>

#include "render/render_interface.h"
#include "render/sdl_test_support.h"
#include "support/test_environment.h"

namespace quenra::render {
namespace {

// A window that was never created holds no SDL objects and no error.
TEST(PatcherWindowTest, FreshObjectHoldsNothing) {
    PatcherWindow window;
    EXPECT_EQ(window.window(), nullptr);
    EXPECT_EQ(window.renderer(), nullptr);
    EXPECT_EQ(window.glContext(), nullptr);
    EXPECT_FALSE(window.sdlInitialized());
    EXPECT_TRUE(window.lastError().empty());
}

TEST(PatcherWindowTest, RendererNamesAreOpenGLThenSoftware) {
    EXPECT_EQ(PatcherWindow::defaultRendererNames(), (std::vector<std::string>{"opengl", "software"}));
}

TEST(PatcherWindowTest, ClearChannelsAreClampedAndRoundedHalfAwayFromZero) {
    struct Case {
        float value;
        int expected;
    };
    // Each channel is value*255, clamped to 0..255 and rounded half away from zero. So 0.5 gives
    // 127.5 → 128, 0.09 gives 22.95 → 23, 0.07 gives 17.85 → 18, and 0.05 gives 12.75 → 13.
    for (const Case& c : {Case{1.5f, 255}, Case{-0.2f, 0}, Case{0.5f, 128}, Case{0.09f, 23}, Case{0.07f, 18},
                          Case{0.05f, 13}, Case{1.0f, 255}, Case{0.0f, 0}}) {
        EXPECT_EQ(PatcherWindow::clearChannel(c.value), c.expected) << c.value;
    }
}

TEST(PatcherWindowTest, SoftwareRendererWindowIsShownWithTitleAndSize) {
    test::useHeadlessVideo();
    // Capture starts before create() so that the lines it logs can be searched.
    testing::internal::CaptureStderr();
    PatcherWindow window({"software"});
    bool created = false;
    {
        test::IgnoreSystemLibraryLeaks guard;
        created = window.create();
    }
    ASSERT_TRUE(created) << window.lastError();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(window.lastError().empty());
    EXPECT_TRUE(window.sdlInitialized());
    ASSERT_NE(window.renderer(), nullptr);
    EXPECT_EQ(window.glContext(), nullptr);
    EXPECT_STREQ(SDL_GetWindowTitle(window.window()), "Quenra Patcher 1.4.8");
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window.window(), &width, &height);
    // 1146x729 is the base window size at scale 1.0. A resizable window would fail the flag check
    // below.
    EXPECT_EQ(width, 1146);
    EXPECT_EQ(height, 729);
    EXPECT_TRUE(SDL_GetWindowFlags(window.window()) & SDL_WINDOW_SHOWN);
    EXPECT_FALSE(SDL_GetWindowFlags(window.window()) & SDL_WINDOW_RESIZABLE);
    EXPECT_NE(log.find("Window initialized using SDL 'software' opaque rendering"), std::string::npos) << log;

    // Out-of-range inputs show the clamping through the renderer's draw color: 1.5 → 255, -0.2 →
    // 0, 0.5 → 128.
    window.clear(1.5f, -0.2f, 0.5f, 1.0f);
    Uint8 r = 0, g = 0, b = 0, a = 0;
    SDL_GetRenderDrawColor(window.renderer(), &r, &g, &b, &a);
    EXPECT_EQ(r, 255);
    EXPECT_EQ(g, 0);
    EXPECT_EQ(b, 128);
    EXPECT_EQ(a, 255);
}

TEST(PatcherWindowTest, UnknownRendererNameIsLoggedAndTheNextOneIsTried) {
    test::useHeadlessVideo();
    testing::internal::CaptureStderr();
    // The unknown name fails with a WARN line naming it, and creation goes on to "software"
    // instead of failing.
    PatcherWindow window({"no-such-renderer", "software"});
    bool created = false;
    {
        test::IgnoreSystemLibraryLeaks guard;
        created = window.create();
    }
    ASSERT_TRUE(created) << window.lastError();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("[WARN]"), std::string::npos);
    EXPECT_NE(log.find("SDL 'no-such-renderer' renderer creation failed: "), std::string::npos) << log;
    EXPECT_NE(window.renderer(), nullptr);
}

TEST(PatcherWindowTest, ARendererThatFailedIsSkippedByTheNextStart) {
    test::useHeadlessVideo();
    const std::filesystem::path record = test::makeTempFolder("renderers") / "renderer_failures.json";
    // Two starts share one record file. Each window is destroyed at the end of its pass. The first
    // start tries the bad renderer and writes its failure. The second reads the record, skips that
    // renderer, and logs only "software" as left to try.
    for (int start = 1; start <= 2; ++start) {
        testing::internal::CaptureStderr();
        PatcherWindow window({"no-such-renderer", "software"});
        window.rememberRendererFailuresIn(record);
        bool created = false;
        {
            test::IgnoreSystemLibraryLeaks guard;
            created = window.create();
        }
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(created) << window.lastError();
        const bool tried = log.find("SDL 'no-such-renderer' renderer creation failed") != std::string::npos;
        EXPECT_EQ(tried, start == 1) << log;
        if (start == 2) {
            EXPECT_NE(log.find("Skipping renderers that failed on this system within a week: no-such-renderer"),
                      std::string::npos)
                << log;
            EXPECT_NE(log.find("Renderers to try, in order: software\n"), std::string::npos) << log;
        }
    }
}

TEST(PatcherWindowTest, OpenGLPathWhenNoSdlRendererWorks) {
    // The OpenGL fallback needs a real display, so the test is skipped when X11 video is not
    // available.
    if (!test::useX11Video()) {
        GTEST_SKIP() << test::kNoDisplayMessage;
    }
    testing::internal::CaptureStderr();
    PatcherWindow window({"no-such-renderer"});
    bool created = false;
    {
        test::IgnoreSystemLibraryLeaks guard;
        created = window.create();
    }
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created) << window.lastError() << "\n" << log;
    // No SDL renderer exists on this path. Drawing goes through the GL context, and the window
    // carries the OpenGL flag.
    EXPECT_EQ(window.renderer(), nullptr);
    EXPECT_NE(window.glContext(), nullptr);
    EXPECT_TRUE(window.lastError().empty());
    EXPECT_NE(log.find("SDL OpenGL and software rendering are unavailable; attempting the OpenGL compatibility "
                       "fallback"),
              std::string::npos);
    EXPECT_NE(log.find("OpenGL runtime reported '"), std::string::npos);
    EXPECT_NE(log.find("Window initialized using OpenGL 2.1 opaque rendering"), std::string::npos) << log;
    EXPECT_TRUE(SDL_GetWindowFlags(window.window()) & SDL_WINDOW_OPENGL);
}

TEST(PatcherWindowTest, NoVideoDriverFailsWithTheSdlReason) {
    // An unknown driver makes SDL's video setup fail. create() must then report SDL's reason and
    // leave SDL marked as not initialized.
    setenv("SDL_VIDEODRIVER", "no-such-driver", 1);
    testing::internal::CaptureStderr();
    PatcherWindow window;
    {
        test::IgnoreSystemLibraryLeaks guard;
        EXPECT_FALSE(window.create());
    }
    // Ends the capture opened above; the text itself is not checked.
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(window.lastError().starts_with("SDL video initialization failed: ")) << window.lastError();
    EXPECT_FALSE(window.sdlInitialized());
}

}  // namespace
}  // namespace quenra::render
