/*
 * Answers the folders of paths.h from XDG variables, falling back to folders under $HOME, and
 * reads the executable path from /proc/self/exe. Every variable goes through usableFolderVariable,
 * so unset, empty, relative or overlong values all count as absent.
 */
#include "platform/paths.h"

#include <climits>
#include <cstdlib>
#include <string>
#include <system_error>

#include <unistd.h>

namespace quenra::platform {
namespace {

// Environment folders must be absolute and of sane length; relative values are ignored as the
// XDG base directory rules require.
std::optional<std::filesystem::path> usableFolderVariable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    const std::string text(value);
    if (text.empty() || text.size() >= 32768 || text.front() != '/') return std::nullopt;
    return std::filesystem::path(text);
}

}  // namespace

std::filesystem::path executablePath() {
    std::string buffer(512, '\0');
    while (true) {
        // readlink does not end the text with a NUL and truncates silently. A result that fills
        // the whole buffer is therefore retried with twice the room: 512, then 1024, and so on up
        // to 32768, where the search gives up.
        const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length <= 0) return {};
        if (static_cast<std::size_t>(length) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(length));
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return {};
        buffer.assign(buffer.size() * 2, '\0');
    }
}

std::optional<std::filesystem::path> systemTemporaryDirectory() {
    if (auto tmp = usableFolderVariable("TMPDIR")) return tmp;
    std::error_code error;
    auto path = std::filesystem::temp_directory_path(error);
    // The library's answer is checked too: an error, an empty path or a relative path all count as
    // unusable.
    if (error || path.empty() || !path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<std::filesystem::path> userTemporaryBase() {
    if (auto cache = usableFolderVariable("XDG_CACHE_HOME")) return cache;
    // A usable $HOME yields $HOME/.cache. When neither variable is usable, the caller gets
    // nothing.
    if (auto home = usableFolderVariable("HOME")) return *home / ".cache";
    return std::nullopt;
}

std::optional<std::filesystem::path> userStateBase() {
    if (auto state = usableFolderVariable("XDG_STATE_HOME")) return state;
    if (auto home = usableFolderVariable("HOME")) return *home / ".local" / "state";
    return std::nullopt;
}

std::optional<std::filesystem::path> userConfigBase() {
    if (auto config = usableFolderVariable("XDG_CONFIG_HOME")) return config;
    if (auto home = usableFolderVariable("HOME")) return *home / ".config";
    return std::nullopt;
}

std::optional<std::filesystem::path> userRuntimeDirectory() {
    return usableFolderVariable("XDG_RUNTIME_DIR");
}

}  // namespace quenra::platform
