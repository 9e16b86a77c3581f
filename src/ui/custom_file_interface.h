#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

// Serves the embedded resource table as files. The page loader reads every document, style sheet,
// font and picture through one instance, so nothing of the interface comes from disk.
//
// Handles start at 1 and are never reused within one instance; 0 means "not opened". Each open
// handle owns a private copy of the resource and a read position. Paths are matched exactly
// against the table (no case folding, no leading-slash or "./" stripping).
//
// Not thread-safe: one instance belongs to the UI thread.
namespace quenra::ui {

class CustomFileInterface {
public:
    using Handle = std::uint64_t;

    // Origins of seek(), as the C library numbers them.
    static constexpr int kSeekFromStart = 0;
    static constexpr int kSeekFromCurrent = 1;
    static constexpr int kSeekFromEnd = 2;

    CustomFileInterface() = default;
    CustomFileInterface(const CustomFileInterface&) = delete;
    CustomFileInterface& operator=(const CustomFileInterface&) = delete;
    ~CustomFileInterface() = default;

    // A new handle positioned at 0 on a copy of the resource, or 0 when `path` is not in the table.
    Handle open(std::string_view path);

    // Forgets the handle and frees its copy; unknown handles are ignored.
    void close(Handle handle);

    // Copies min(size, remaining) bytes to `buffer`, advances the position and answers the count;
    // 0 for a handle that is not open.
    std::size_t read(void* buffer, std::size_t size, Handle handle);

    // Moves to offset from the start, the current position or the end (kSeekFrom*). A result
    // beyond the length or before the start fails and leaves the position unchanged, as does an
    // unknown origin or a handle that is not open.
    bool seek(Handle handle, std::int32_t offset, int origin);

    // The read position, or 0 for a handle that is not open.
    std::size_t tell(Handle handle);

    // The length through seek to the end, tell and seek back (0 for a handle that is not open).
    std::size_t length(Handle handle);

    // Open, read everything, close. False when the path is not in the table.
    bool loadFile(std::string_view path, std::string& out);

    // Number of handles currently open.
    std::size_t openCount() const { return openResources_.size(); }

private:
    struct OpenResource {
        std::string data;
        std::size_t position = 0;
    };

    OpenResource* find(Handle handle);

    std::unordered_map<Handle, OpenResource> openResources_;
    Handle nextHandle_ = 1;
};

}  // namespace quenra::ui
