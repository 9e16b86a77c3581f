// Frame cost of the page on the software path (SDL dummy video driver, software renderer):
// CPU time of a frame in which nothing changed, of a frame after a progress change, and the time
// from process start to the first presented frame (the loading frame) and to the first page frame. A whole-page draw measured in the same run is
// the reference. Never pass/fail: it prints figures and the targets next to them.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "render/patcher_window.h"
#include "render/render_interface.h"
#include "ui/custom_file_interface.h"
#include "ui/document/page_document.h"

namespace {

double clockMs(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
}

double cpuMs() { return clockMs(CLOCK_PROCESS_CPUTIME_ID); }

// Milliseconds since the kernel started this process (clock-tick resolution).
double sinceProcessStartMs() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos) {
        return -1;
    }
    std::vector<std::string> fields;
    std::size_t position = close + 2;
    while (position < text.size()) {
        const auto space = text.find(' ', position);
        fields.push_back(text.substr(position, space - position));
        if (space == std::string::npos) {
            break;
        }
        position = space + 1;
    }
    if (fields.size() < 20) {
        return -1;
    }
    const double startTicks = std::stod(fields[19]);  // field 22 of the whole line
    return clockMs(CLOCK_BOOTTIME) - startTicks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Summary {
    double median = 0;
    double worst = 0;
};

Summary summarise(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples.back()};
}

}  // namespace

int main() {
    const double atMain = sinceProcessStartMs();
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    const char* chosen = std::getenv("QUENRA_FRAME_RENDERER");
    const std::string rendererName = chosen && *chosen ? chosen : "software";
    quenra::render::PatcherWindow window({rendererName});
    if (!window.create()) {
        std::fprintf(stderr, "window: %s\n", window.lastError().c_str());
        return 1;
    }
    const double windowReady = sinceProcessStartMs();
    // What the patcher shows first: the plain loading frame, drawn while the configuration loads
    // and before the page exists.
    window.clear(0.025f, 0.03f, 0.045f, 1.0f);
    window.present();
    const double loadingFrame = sinceProcessStartMs();
    quenra::render::RenderInterface canvas(window.window(), window.renderer());
    quenra::ui::CustomFileInterface files;
    quenra::ui::document::PageDocument page(canvas, files);
    if (!page.load("resources/ui/main.html", "resources/ui/master.css", "resources/ui/Inter-Regular.otf",
                   "resources/ui/Inter-Bold.otf")) {
        std::fprintf(stderr, "page: %s\n", page.lastError().c_str());
        return 1;
    }
    const double pageLoaded = sinceProcessStartMs();
    page.render();
    SDL_RenderPresent(window.renderer());
    const double firstFrame = sinceProcessStartMs();

    auto frame = [&] {
        const double start = cpuMs();
        page.render();
        SDL_RenderPresent(window.renderer());
        return cpuMs() - start;
    };

    std::vector<double> idle;
    for (int i = 0; i < 200; ++i) {
        idle.push_back(frame());
    }

    auto fill = page.elementById("progress-fill");
    auto percent = page.elementById("progress-percent");
    auto status = page.elementById("status_text");
    std::vector<double> progress;
    for (int i = 0; i < 200; ++i) {
        const double start = cpuMs();
        const float value = static_cast<float>(i) * 0.5f;
        fill.setProperty("width", fmt::format("{}%", value));
        percent.setInnerMarkup(fmt::format("{:.0f}%", value));
        status.setInnerMarkup(fmt::format("Downloading: {} of 200 files ({}%) - {:.1f}/100.0 MB", i + 1, value,
                                          value));
        page.render();
        SDL_RenderPresent(window.renderer());
        progress.push_back(cpuMs() - start);
    }

    // Reference: the whole page built and drawn again (what every frame would cost without the layer).
    std::vector<double> whole;
    auto modal = page.elementById("config-modal");
    for (int i = 0; i < 30; ++i) {
        const double start = cpuMs();
        modal.setClass("reference-toggle", i % 2 == 0);
        page.render();
        SDL_RenderPresent(window.renderer());
        whole.push_back(cpuMs() - start);
    }

    const Summary idleCost = summarise(idle);
    const Summary progressCost = summarise(progress);
    const Summary wholeCost = summarise(whole);
    std::printf("frame_cost (%s renderer, %s video driver)\n", rendererName.c_str(), SDL_GetCurrentVideoDriver());
    std::printf("  reference: whole page rebuilt and drawn   median %7.3f ms CPU  worst %7.3f ms\n", wholeCost.median,
                wholeCost.worst);
    std::printf("  unchanged frame                            median %7.3f ms CPU  worst %7.3f ms  (target <= 1 ms; "
                "%.3f of the reference)\n",
                idleCost.median, idleCost.worst, idleCost.median / wholeCost.median);
    std::printf("  frame after a progress change              median %7.3f ms CPU  worst %7.3f ms  (target <= 8 ms; "
                "%.3f of the reference)\n",
                progressCost.median, progressCost.worst, progressCost.median / wholeCost.median);
    std::printf("  first frame (loading) after process start  %7.1f ms  (target <= 150 ms)\n", loadingFrame);
    std::printf("    of which: to main %.1f ms, window %.1f ms, clear and present %.1f ms\n", atMain,
                windowReady - atMain, loadingFrame - windowReady);
    std::printf("  first page frame after process start       %7.1f ms\n", firstFrame);
    std::printf("    of which: page load %.1f ms, first draw %.1f ms\n", pageLoaded - loadingFrame,
                firstFrame - pageLoaded);
    return 0;
}
