#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <SDL.h>

// The patcher's one window and whatever draws into it: an SDL renderer when one of the named
// renderers works, otherwise a raw OpenGL 2.1 or 1.1 context. Main thread only.
namespace quenra::render {

inline constexpr int kWindowWidth = 1146;
inline constexpr int kWindowHeight = 729;

class PatcherWindow {
public:
    // The SDL renderer names tried first, in order; the OpenGL attempts follow when all fail.
    static std::vector<std::string> defaultRendererNames();

    // Tests pass their own renderer names (an empty list goes straight to the OpenGL attempts).
    explicit PatcherWindow(std::vector<std::string> rendererNames = defaultRendererNames());
    ~PatcherWindow();

    PatcherWindow(const PatcherWindow&) = delete;
    PatcherWindow& operator=(const PatcherWindow&) = delete;

    // Where to remember the renderers that failed on this system, so that later starts skip them
    // for a while (render/renderer_memory.h). Set before create(); empty (the default) for none.
    void rememberRendererFailuresIn(std::filesystem::path file) { rendererMemoryFile_ = std::move(file); }
    // Initialises SDL video and finds a drawing path; on success the window is shown and one
    // frame has been presented. On failure everything created is released and lastError() says why.
    bool create();

    // Clears the whole frame; the channels are 0..1 (clamped on the SDL renderer path).
    void clear(float red, float green, float blue, float alpha);

    // Shows the frame. It does not pause: the main loop draws only when something changed and
    // spaces its frames itself (app/frame_scheduler.h).
    void present();

    // The "UI scale" setting: 0 follows the desktop's scale, 100..200 is a percentage. Set before
    // create(), or later followed by refreshScale().
    void setScalePreference(int percent) { scalePreference_ = percent; }
    // Device pixels per logical pixel: the window is 1146 x 729 times this.
    float scale() const { return scale_; }
    // Sizes the window again for the preference, the desktop's scale of the monitor it is on now
    // and that monitor's work area; true when the scale changed (the page must then be redrawn).
    bool refreshScale();

    SDL_Window* window() const { return window_; }
    SDL_Renderer* renderer() const { return renderer_; }  // null on the OpenGL paths
    SDL_GLContext glContext() const { return glContext_; }
    bool sdlInitialized() const { return sdlInitialized_; }
    const std::string& lastError() const { return lastError_; }

    // The draw colour that clear() sets for one channel: clamped to 0..1, times 255, rounded
    // with halves away from zero.
    static Uint8 clearChannel(float value);

private:
    bool createWithSdlRenderer();
    bool tryOpenGL(int major, int minor, const std::string& label, std::string& accumulated);
    bool initializeOpenGLState();
    void applyDarkTitleBar();
    float chooseScale() const;
    void applyScale(float scale);
    void destroyOpenGLAttempt();

    std::vector<std::string> rendererNames_;
    std::filesystem::path rendererMemoryFile_;
    SDL_Window* window_ = nullptr;
    SDL_GLContext glContext_ = nullptr;
    SDL_Renderer* renderer_ = nullptr;
    bool sdlInitialized_ = false;
    int scalePreference_ = 0;
    float scale_ = 1.0f;
    std::string lastError_;
};

// "{message}: {SDL_GetError()}", or "{message}: no SDL error detail" when SDL has none.
std::string sdlErrorText(const std::string& message);

}  // namespace quenra::render
