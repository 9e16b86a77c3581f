#pragma once

// Shared by the render and document tests: real SDL windows on the offscreen driver (software
// renderer) or on X11 under xvfb-run (OpenGL), pixel read-back and PNG screenshots.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include "platform/process_info.h"

#include "render/patcher_window.h"
#include "render/render_interface.h"
#include "support/test_environment.h"

namespace quenra::test {

struct Rgba {
    int red = 0;
    int green = 0;
    int blue = 0;
    int alpha = 0;
};

// SDL's dummy video driver: windows without a screen, drawn by the software renderer.
inline void useHeadlessVideo() { platform::setEnvironmentVariable("SDL_VIDEODRIVER", "dummy"); }

// True when a display is there for the OpenGL paths (an X display on Linux); the caller skips
// otherwise.
inline bool useX11Video() {
    const char* driver = windowedVideoDriver();
    if (!driver) {
        return false;
    }
    platform::setEnvironmentVariable("SDL_VIDEODRIVER", driver);
    return true;
}

// The X11 and Mesa libraries keep small allocations for the life of the process (display and
// driver state), which LeakSanitizer reports once they are unloaded. Window creation on X11 runs
// inside this guard so only the project's own allocations are checked.
class IgnoreSystemLibraryLeaks {
public:
    IgnoreSystemLibraryLeaks() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
    }
    ~IgnoreSystemLibraryLeaks() {
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
    }
    IgnoreSystemLibraryLeaks(const IgnoreSystemLibraryLeaks&) = delete;
    IgnoreSystemLibraryLeaks& operator=(const IgnoreSystemLibraryLeaks&) = delete;
};

inline constexpr const char* kNoDisplayMessage =
    "no X display: the OpenGL paths run under `xvfb-run -a ctest` (as CI does)";

struct Frame {
    std::vector<unsigned char> pixels;  // RGBA rows, top row first
    int width = 0;
    int height = 0;

    Rgba at(int x, int y) const {
        const std::size_t offset = (static_cast<std::size_t>(y) * width + x) * 4;
        return {pixels[offset], pixels[offset + 1], pixels[offset + 2], pixels[offset + 3]};
    }
    bool operator==(const Frame& other) const = default;
};

inline Frame readFrame(render::RenderInterface& canvas) {
    Frame frame;
    frame.pixels = canvas.readPixels(frame.width, frame.height);
    return frame;
}

// Saves the frame as an opaque PNG in the build folder's artefacts and answers the path.
inline std::filesystem::path savePng(const Frame& frame, const std::string& name) {
    std::vector<unsigned char> opaque = frame.pixels;
    for (std::size_t i = 3; i < opaque.size(); i += 4) {
        opaque[i] = 255;
    }
    const auto path = artefactsDir() / (name + ".png");
    stbi_write_png(path.string().c_str(), frame.width, frame.height, 4, opaque.data(), frame.width * 4);
    return path;
}

inline int colourDistance(const Rgba& a, const Rgba& b) {
    return std::abs(a.red - b.red) + std::abs(a.green - b.green) + std::abs(a.blue - b.blue);
}

// How many pixels of a rectangle differ between two frames.
inline int changedPixels(const Frame& a, const Frame& b, int x, int y, int width, int height) {
    int changed = 0;
    for (int row = y; row < y + height; ++row) {
        for (int column = x; column < x + width; ++column) {
            if (colourDistance(a.at(column, row), b.at(column, row)) > 6) {
                ++changed;
            }
        }
    }
    return changed;
}

// A window on the software renderer (headless) and a canvas drawing into it at the window's scale;
// a fixture for a scaled canvas overrides scalePercent.
class SoftwareCanvasFixture : public testing::Test {
protected:
    virtual int scalePercent() const { return 0; }

    void SetUp() override {
        useHeadlessVideo();
        testing::internal::CaptureStderr();
        window_ = std::make_unique<render::PatcherWindow>(std::vector<std::string>{"software"});
        window_->setScalePreference(scalePercent());
        bool created = false;
        {
            IgnoreSystemLibraryLeaks guard;
            created = window_->create();
        }
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(created) << window_->lastError();
        canvas_ = std::make_unique<render::RenderInterface>(window_->window(), window_->renderer());
        canvas_->setPixelScale(window_->scale());
    }
    void TearDown() override {
        canvas_.reset();
        window_.reset();
    }

    std::unique_ptr<render::PatcherWindow> window_;
    std::unique_ptr<render::RenderInterface> canvas_;
};

}  // namespace quenra::test
