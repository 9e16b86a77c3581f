#pragma once

// A real window (dummy video driver, software renderer, or OpenGL under xvfb-run) with the
// document layer on top, for the page tests.
#include <gtest/gtest.h>

#include <memory>

#include "render/patcher_window.h"
#include "render/render_interface.h"
#include "render/sdl_test_support.h"
#include "ui/custom_file_interface.h"
#include "ui/document/page_document.h"

namespace quenra::test {

inline constexpr const char* kMainDocument = "resources/ui/main.html";
inline constexpr const char* kMasterStyleSheet = "resources/ui/master.css";
inline constexpr const char* kRegularFont = "resources/ui/Inter-Regular.otf";
inline constexpr const char* kBoldFont = "resources/ui/Inter-Bold.otf";

class PageFixture : public testing::Test {
protected:
    // Opens the window on the software renderer; OpenGL tests call openOpenGL instead.
    void openSoftware() {
        useHeadlessVideo();
        open({"software"}, render::RenderInterface::ShaderChoice::UseWhenAvailable);
    }
    void openOpenGL(render::RenderInterface::ShaderChoice shaders) { open({}, shaders); }

    void open(std::vector<std::string> rendererNames, render::RenderInterface::ShaderChoice shaders) {
        testing::internal::CaptureStderr();
        window_ = std::make_unique<render::PatcherWindow>(std::move(rendererNames));
        window_->setScalePreference(scalePercent_);
        bool created = false;
        {
            IgnoreSystemLibraryLeaks guard;
            created = window_->create();
        }
        if (created) {
            canvas_ = std::make_unique<render::RenderInterface>(window_->window(), window_->renderer(), shaders);
            canvas_->setPixelScale(window_->scale());
            page_ = std::make_unique<ui::document::PageDocument>(*canvas_, files_);
        }
        openLog_ = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(created) << window_->lastError();
    }

    void loadMainPage() {
        ASSERT_TRUE(page_->load(kMainDocument, kMasterStyleSheet, kRegularFont, kBoldFont)) << page_->lastError();
    }
    void loadHtml(const std::string& html) {
        ASSERT_TRUE(page_->loadHtml(html, "resources/ui/", kMasterStyleSheet, kRegularFont, kBoldFont))
            << page_->lastError();
    }

    Frame draw() {
        page_->render();
        return readFrame(*canvas_);
    }

    void TearDown() override {
        page_.reset();
        canvas_.reset();
        window_.reset();
    }

    // The UI scale the window is opened at (0: the desktop's, 100% under the test display).
    int scalePercent_ = 0;
    ui::CustomFileInterface files_;
    std::unique_ptr<render::PatcherWindow> window_;
    std::unique_ptr<render::RenderInterface> canvas_;
    std::unique_ptr<ui::document::PageDocument> page_;
    std::string openLog_;
};

}  // namespace quenra::test
