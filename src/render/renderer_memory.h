#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

// Renderers that could not be created on this machine, remembered so that later starts go straight
// to one that works. A failed attempt can cost half a second and more on every start (Direct3D 11
// under Wine's Windows 10 mode, a broken or remote-desktop driver). A failure counts only for the
// system it happened on (patcher version, system version, display adapter, SDL video driver) and
// for a week, so a new patcher, system or adapter, and in time a new driver, get a fresh try.
//
// Kept in the patcher's cache folder as "renderer_failures.json":
//
//   {"format": 1, "system": "1.4.8; Windows 10.0.19045; ...", "failed": {"direct3d11": 1797393704}}
//
// (seconds since the epoch). A missing or unusable file remembers nothing: the cost of losing it is
// one slow start. Main thread only.
namespace quenra::render {

inline constexpr std::int64_t kRendererRetrySeconds = 7 * 24 * 3600;

class RendererMemory {
public:
    // Reads `file` (empty: remember nothing) for `system`, as of `nowSeconds`.
    RendererMemory(std::filesystem::path file, std::string system, std::int64_t nowSeconds);

    // `preferred` without the renderers that failed here within the retry period. The last one is
    // the fallback and always stays, so there is always something to try.
    std::vector<std::string> worthTrying(const std::vector<std::string>& preferred) const;

    void recordFailure(const std::string& renderer);
    void recordSuccess(const std::string& renderer);

    // Writes the record when something changed; false with the reason in `error` otherwise.
    bool save(std::string* error = nullptr);

    const std::map<std::string, std::int64_t>& failures() const { return failedAt_; }

private:
    std::filesystem::path file_;
    std::string system_;
    std::int64_t now_ = 0;
    std::map<std::string, std::int64_t> failedAt_;
    bool changed_ = false;
};

}  // namespace quenra::render
