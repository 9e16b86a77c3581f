/*
 * Creates the patcher's opaque window and keeps drawing it. create() starts SDL video and tries
 * the SDL renderers by name, in order. A renderer memory file, when one is set, can narrow that
 * list. Only when every renderer fails does it fall back to OpenGL 2.1 and then 1.1 contexts. Both
 * paths then set the scale, place the window in the work area, apply the dark title bar, draw a
 * first frame and show the window. clear() and present() then act on whichever of renderer_ or the
 * GL context exists, and the destructor tears down everything create() built.
 */
#include "render/patcher_window.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string_view>

#include <SDL_opengl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "build_config.h"
#include "diag/log.h"
#include "platform/display_scale.h"
#include "platform/renderer_order.h"
#include "platform/window_theme.h"
#include "render/display_scale.h"
#include "render/renderer_memory.h"
#include "render/window_placement.h"

namespace quenra::render {
namespace {

// One OpenGL context version to request, with the label used in its log and error messages.
struct OpenGLAttempt {
    int major;
    int minor;
    const char* label;
};

// Tried in this order only after every SDL renderer has failed; the first attempt that succeeds
// ends the search.
constexpr OpenGLAttempt kOpenGLAttempts[] = {
    {2, 1, "OpenGL 2.1"},
    {1, 1, "OpenGL 1.1 compatibility"},
};

std::string windowTitle() { return fmt::format("Quenra Patcher {}", build::kVersion); }

// Logs the message as a warning and appends it to accumulated, with " | " before every message but
// the first ("A" then "B" gives "A | B"). This lets create() report every failed attempt as one
// error.
void recordAttemptFailure(const std::string& message, std::string& accumulated) {
    diag::logLine("WARN", message);
    if (!accumulated.empty()) {
        accumulated += " | ";
    }
    accumulated += message;
}

// Finds the driver index that SDL_CreateRenderer needs for a name. Drivers whose info cannot be
// read are passed over, and -1 means this SDL build has no driver of that name.
int rendererIndexByName(const std::string& name) {
    const int count = SDL_GetNumRenderDrivers();
    for (int index = 0; index < count; ++index) {
        SDL_RendererInfo info;
        if (SDL_GetRenderDriverInfo(index, &info) == 0 && info.name && name == info.name) {
            return index;
        }
    }
    return -1;
}

// Centred in the work area of its display (not the whole screen, whose bottom the taskbar covers),
// with the title bar inside it even when the window is taller than the work area.
void placeInWorkArea(SDL_Window* window) {
    SDL_Rect usable{};
    // A failed display lookup (-1) is clamped to display 0. When the work area cannot be read, the
    // window is only centred.
    if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window)), &usable) != 0) {
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
        return;
    }
    WindowFrame frame;
    // Border sizes that cannot be read count as no frame at all.
    if (SDL_GetWindowBordersSize(window, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) frame = {};
    int width = 0;
    int height = 0;
    SDL_GetWindowSize(window, &width, &height);
    const ClientPosition at =
        placeInsideWorkArea({usable.x, usable.y, usable.w, usable.h}, width, height, frame);
    SDL_SetWindowPosition(window, at.x, at.y);
}

}  // namespace

// Every message gets a detail part, "message: detail", with fixed text standing in when SDL has
// recorded no error.
std::string sdlErrorText(const std::string& message) {
    const char* detail = SDL_GetError();
    return fmt::format("{}: {}", message, detail && *detail ? detail : "no SDL error detail");
}

std::vector<std::string> PatcherWindow::defaultRendererNames() { return platform::preferredSdlRenderers(); }

PatcherWindow::PatcherWindow(std::vector<std::string> rendererNames) : rendererNames_(std::move(rendererNames)) {}

// The renderer and the GL context go before their window, and SDL_Quit comes last. SDL_Quit runs
// only if create() got past video initialization, even when a later step failed.
PatcherWindow::~PatcherWindow() {
    if (renderer_) {
        SDL_DestroyRenderer(renderer_);
        renderer_ = nullptr;
    }
    if (glContext_) {
        SDL_GL_DeleteContext(glContext_);
        glContext_ = nullptr;
    }
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
    if (sdlInitialized_) {
        SDL_Quit();
    }
}

// Clamps to 0..1, then rounds to a byte: 0.09 gives 22.95, which becomes 23; 1.5 becomes 255.
Uint8 PatcherWindow::clearChannel(float value) {
    const float clamped = std::clamp(value, 0.0f, 1.0f);
    return static_cast<Uint8>(std::lround(clamped * 255.0f));
}

// Returns false with lastError_ set when no SDL renderer and no OpenGL attempt works.
bool PatcherWindow::create() {
    lastError_.clear();
    // Windows: sizes in device pixels on every monitor (the manifest declares the same), so the
    // page is drawn at the screen's resolution rather than stretched.
    SDL_SetHint(SDL_HINT_WINDOWS_DPI_AWARENESS, "permonitorv2");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        lastError_ = sdlErrorText("SDL video initialization failed");
        diag::logLine("ERROR", lastError_);
        return false;
    }
    sdlInitialized_ = true;

    // On failure this path has already destroyed its window, so each OpenGL attempt starts with no
    // window.
    if (createWithSdlRenderer()) {
        return true;
    }

    diag::logLine("WARN",
                  "SDL OpenGL and software rendering are unavailable; attempting the OpenGL compatibility fallback");
    std::string accumulated;
    for (const OpenGLAttempt& attempt : kOpenGLAttempts) {
        if (tryOpenGL(attempt.major, attempt.minor, attempt.label, accumulated)) {
            return true;
        }
    }
    // The fixed text is used only when no attempt recorded a reason.
    lastError_ = accumulated.empty() ? "No compatible opaque SDL/OpenGL window could be created" : accumulated;
    diag::logLine("ERROR", lastError_);
    return false;
}

bool PatcherWindow::createWithSdlRenderer() {
    lastError_.clear();
    // The window stays hidden until it has been resized, placed and cleared once.
    window_ = SDL_CreateWindow(windowTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                               kWindowHeight, SDL_WINDOW_HIDDEN);
    if (!window_) {
        lastError_ = sdlErrorText("SDL renderer window creation failed");
        diag::logLine("ERROR", lastError_);
        return false;
    }

    // Without a memory file, every name in rendererNames_ is tried. With one, the list is narrowed
    // by worthTrying, under a key made of the build version, the graphics system identity and the
    // video driver.
    std::optional<RendererMemory> memory;
    std::vector<std::string> names = rendererNames_;
    if (!rendererMemoryFile_.empty()) {
        const char* videoDriver = SDL_GetCurrentVideoDriver();
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
            std::chrono::system_clock::now().time_since_epoch());
        memory.emplace(rendererMemoryFile_,
                       fmt::format("{}; {}; SDL {}", build::kVersion, platform::graphicsSystemIdentity(),
                                   videoDriver ? videoDriver : "?"),
                       now.count());
        names = memory->worthTrying(rendererNames_);
        std::vector<std::string> skipped;
        for (const std::string& name : rendererNames_) {
            // Skipped names keep their order from rendererNames_ and are only logged.
            if (std::ranges::find(names, name) == names.end()) skipped.push_back(name);
        }
        if (!skipped.empty()) {
            diag::logInfo("Skipping renderers that failed on this system within a week: {}", fmt::join(skipped, ", "));
        }
    }
    diag::logInfo("Renderers to try, in order: {}", fmt::join(names, ", "));

    std::string failures;
    for (const std::string& name : names) {
        // Cleared so the failure message carries this attempt's error and not an older one. For an
        // unknown name, the SDL_SetError text becomes that detail.
        SDL_ClearError();
        const int index = rendererIndexByName(name);
        if (index < 0) {
            SDL_SetError("renderer '%s' is not available in this SDL build", name.c_str());
        } else {
            renderer_ = SDL_CreateRenderer(window_, index, 0);
        }
        // renderer_ stays null after a failed creation, so the loop moves to the next name. The
        // first success is recorded and ends the loop, and each failure is recorded before moving
        // on.
        if (renderer_) {
            if (memory) memory->recordSuccess(name);
            break;
        }
        if (memory) memory->recordFailure(name);
        const std::string message = sdlErrorText(fmt::format("SDL '{}' renderer creation failed", name));
        diag::logLine("WARN", message);
        if (!failures.empty()) {
            failures += " | ";
        }
        failures += message;
    }
    // The record is saved whether or not a renderer was found, so failures also count at the next
    // start. A save error is only logged.
    if (std::string error; memory && !memory->save(&error)) {
        diag::logWarn("Renderer record could not be written ({}); the next start tries every renderer again", error);
    }
    // The window is destroyed so the OpenGL fallback can create its own window with
    // SDL_WINDOW_OPENGL.
    if (!renderer_) {
        lastError_ = failures.empty() ? "No SDL rendering backend is available" : failures;
        SDL_DestroyWindow(window_);
        window_ = nullptr;
        diag::logLine("ERROR", lastError_);
        return false;
    }

    // SDL2 cannot report a failed move; centring was requested at creation and is redone here
    // inside the work area, at the window's scale, with the frame the window system now knows.
    applyScale(chooseScale());
    applyDarkTitleBar();
    if (SDL_RenderSetVSync(renderer_, 1) != 0) {
        diag::logLine("INFO", sdlErrorText("SDL renderer vertical synchronization is unavailable"));
    }
    // Untextured geometry blends with the renderer's draw blend mode.
    SDL_SetRenderDrawBlendMode(renderer_, SDL_BLENDMODE_BLEND);
    // The window is shown only after resizing and the title bar change. It is then filled with the
    // dark background and presented at once.
    SDL_ShowWindow(window_);
    clear(0.09f, 0.07f, 0.05f, 1.0f);
    SDL_RenderPresent(renderer_);
    SDL_RaiseWindow(window_);

    SDL_RendererInfo info;
    // This name is used only for the log, with "unknown" when the renderer info cannot be read.
    const char* name = SDL_GetRendererInfo(renderer_, &info) == 0 && info.name ? info.name : "unknown";
    diag::logInfo("Window initialized using SDL '{}' opaque rendering", name);
    return true;
}

// Undoes a partly built OpenGL attempt so the next attempt starts clean. renderer_ is not touched,
// because it is null on this path.
void PatcherWindow::destroyOpenGLAttempt() {
    if (glContext_) {
        SDL_GL_DeleteContext(glContext_);
        glContext_ = nullptr;
    }
    if (window_) {
        SDL_DestroyWindow(window_);
        window_ = nullptr;
    }
}

bool PatcherWindow::tryOpenGL(int major, int minor, const std::string& label, std::string& accumulated) {
    lastError_.clear();
    // Attributes set by an earlier, failed attempt do not carry over into this one.
    SDL_GL_ResetAttributes();
    // An alpha size of 0 asks for an opaque framebuffer, and double buffering matches presenting
    // with SDL_GL_SwapWindow.
    const std::pair<SDL_GLattr, int> attributes[] = {
        {SDL_GL_CONTEXT_MAJOR_VERSION, major},
        {SDL_GL_CONTEXT_MINOR_VERSION, minor},
        {SDL_GL_DOUBLEBUFFER, 1},
        {SDL_GL_ALPHA_SIZE, 0},
    };
    for (const auto& [attribute, value] : attributes) {
        // A refused attribute ends the attempt before any window exists, so nothing needs
        // destroying.
        if (SDL_GL_SetAttribute(attribute, value) != 0) {
            recordAttemptFailure(sdlErrorText(fmt::format("{} attribute configuration failed", label)), accumulated);
            return false;
        }
    }

    window_ = SDL_CreateWindow(windowTitle().c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, kWindowWidth,
                               kWindowHeight, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window_) {
        recordAttemptFailure(sdlErrorText(fmt::format("{} window creation failed", label)), accumulated);
        return false;
    }
    glContext_ = SDL_GL_CreateContext(window_);
    if (!glContext_) {
        recordAttemptFailure(sdlErrorText(fmt::format("{} context creation failed", label)), accumulated);
        destroyOpenGLAttempt();
        return false;
    }
    if (SDL_GL_MakeCurrent(window_, glContext_) != 0) {
        recordAttemptFailure(sdlErrorText(fmt::format("{} activation failed", label)), accumulated);
        destroyOpenGLAttempt();
        return false;
    }
    // initializeOpenGLState leaves its reason in lastError_, which is folded into the accumulated
    // text here.
    if (!initializeOpenGLState()) {
        recordAttemptFailure(fmt::format("{} initialization failed: {}", label,
                                         lastError_.empty() ? "no OpenGL error detail" : lastError_),
                             accumulated);
        destroyOpenGLAttempt();
        return false;
    }

    // Same order as the SDL renderer path: scale and placement, title bar, vertical sync, then a
    // first frame before showing.
    applyScale(chooseScale());
    applyDarkTitleBar();
    if (SDL_GL_SetSwapInterval(1) != 0) {
        diag::logLine("WARN", sdlErrorText("Vertical synchronization is unavailable"));
    }
    // The first frame is drawn while the window is still hidden, so no unpainted frame shows.
    glClearColor(0.09f, 0.07f, 0.05f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    SDL_GL_SwapWindow(window_);
    SDL_ShowWindow(window_);
    SDL_RaiseWindow(window_);

    // A successful attempt leaves no error text behind.
    lastError_.clear();
    diag::logInfo("Window initialized using {} opaque rendering", label);
    return true;
}

bool PatcherWindow::initializeOpenGLState() {
    // A null GL_VERSION means the context cannot be used, so nothing else is queried.
    const auto* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    if (!version) {
        lastError_ = "OpenGL context exists but GL_VERSION is unavailable";
        return false;
    }
    // Drains errors queued by earlier calls, so the single check after setup reflects only the
    // setup calls.
    while (glGetError() != GL_NO_ERROR) {
    }

    // The window's logical size is used when the drawable size query gives zero or a negative
    // value.
    int drawableWidth = kWindowWidth;
    int drawableHeight = kWindowHeight;
    SDL_GL_GetDrawableSize(window_, &drawableWidth, &drawableHeight);
    if (drawableWidth < 1 || drawableHeight < 1) {
        diag::logLine("WARN", sdlErrorText("Unable to query the OpenGL drawable size"));
        drawableWidth = kWindowWidth;
        drawableHeight = kWindowHeight;
    }

    glViewport(0, 0, drawableWidth, drawableHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // The projection covers the page's logical size with y pointing down, so drawing uses page
    // coordinates. The viewport maps these onto however many pixels the drawable has.
    glOrtho(0.0, kWindowWidth, kWindowHeight, 0.0, -1.0, 1.0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnableClientState(GL_VERTEX_ARRAY);
    glEnableClientState(GL_COLOR_ARRAY);
    glEnableClientState(GL_TEXTURE_COORD_ARRAY);

    // Only the first queued error flag is reported, shown as four hex digits.
    const GLenum error = glGetError();
    if (error != GL_NO_ERROR) {
        lastError_ = fmt::format("OpenGL fixed-pipeline initialization failed with error 0x{:04X}", error);
        return false;
    }
    const auto* vendor = reinterpret_cast<const char*>(glGetString(GL_VENDOR));
    const auto* rendererName = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    diag::logInfo("OpenGL runtime reported '{}' from '{}' on '{}'", version, vendor ? vendor : "unknown vendor",
                  rendererName ? rendererName : "unknown renderer");
    return true;
}

// Starts from the user preference combined with the system display scale, then fits it to the
// usable area of the window's display, allowing for the frame. If the driver is headless or the
// work area cannot be read, the preferred scale is used unchanged.
float PatcherWindow::chooseScale() const {
    const float preferred = preferredScale(scalePreference_, platform::systemDisplayScale(window_));
    // The headless drivers' display (1024 x 768) is no screen anyone sees: nothing to fit into.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver && (std::string_view(driver) == "dummy" || std::string_view(driver) == "offscreen")) return preferred;
    SDL_Rect usable{};
    if (SDL_GetDisplayUsableBounds(std::max(0, SDL_GetWindowDisplayIndex(window_)), &usable) != 0) return preferred;
    WindowFrame frame;
    if (SDL_GetWindowBordersSize(window_, &frame.top, &frame.left, &frame.bottom, &frame.right) != 0) frame = {};
    return fitScaleToWorkArea(preferred, {usable.x, usable.y, usable.w, usable.h}, frame);
}

// scale_ is stored first because refreshScale compares against it. The window is resized to the
// logical size times the scale, then placed again, since the placement depends on the new size.
void PatcherWindow::applyScale(float scale) {
    scale_ = scale;
    SDL_SetWindowSize(window_, scaledLength(kWindowWidth, scale), scaledLength(kWindowHeight, scale));
    if (glContext_) {
        // The projection stays the page's logical size; the viewport follows the window's pixels.
        int width = 0;
        int height = 0;
        SDL_GL_GetDrawableSize(window_, &width, &height);
        if (width > 0 && height > 0) glViewport(0, 0, width, height);
    }
    placeInWorkArea(window_);
    // Logged only when the scale is not 1; for example, 1.25 logs "125%".
    if (scale != 1.0f) diag::logInfo("Drawing at {:.0f}% ({} x {} pixels)", scale * 100.0f, scaledLength(kWindowWidth, scale), scaledLength(kWindowHeight, scale));
}

// Returns true only when a new scale was applied. It returns false with no window or when the
// scale is exactly the same.
bool PatcherWindow::refreshScale() {
    if (!window_) return false;
    const float scale = chooseScale();
    if (scale == scale_) return false;
    applyScale(scale);
    return true;
}

// Each result is only logged, and the window keeps working whatever the outcome.
void PatcherWindow::applyDarkTitleBar() {
    if (!window_) {
        return;
    }
    switch (platform::applyDarkTitleBar(window_)) {
    case platform::DarkTitleBarResult::Applied:
        break;
    case platform::DarkTitleBarResult::NoNativeHandle:
        diag::logLine("WARN", "Unable to retrieve the native patcher window handle");
        break;
    case platform::DarkTitleBarResult::Refused:
        diag::logLine("INFO", "Native dark title bar is unavailable; using the desktop default theme");
        break;
    }
}

// Both paths first lift any clipping (the clip rect, or the GL scissor), so the whole target is
// cleared. The SDL path converts each channel to a byte.
void PatcherWindow::clear(float red, float green, float blue, float alpha) {
    if (renderer_) {
        SDL_RenderSetClipRect(renderer_, nullptr);
        SDL_SetRenderDrawColor(renderer_, clearChannel(red), clearChannel(green), clearChannel(blue),
                               clearChannel(alpha));
        SDL_RenderClear(renderer_);
        return;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(red, green, blue, alpha);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Does nothing when there is neither a renderer nor a window.
void PatcherWindow::present() {
    if (renderer_) {
        SDL_RenderPresent(renderer_);
    } else if (window_) {
        SDL_GL_SwapWindow(window_);
    }
}

}  // namespace quenra::render
