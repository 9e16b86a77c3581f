/*
 * Presents embedded resources through a file-style handle API: open copies a resource's bytes into
 * a per-handle buffer with its own position, read and seek move that position, and close drops the
 * buffer. length and loadFile are built on these calls, and any call with an unknown handle fails
 * or returns 0.
 */
#include "ui/custom_file_interface.h"

#include <algorithm>
#include <cstring>

#include "ui/embedded_resources.h"

namespace quenra::ui {

CustomFileInterface::Handle CustomFileInterface::open(std::string_view path) {
    const auto resource = findEmbeddedResource(path);
    if (!resource) {
        return 0;
    }
    // An unknown path returns 0; each successful open takes the next number, so two opens of one
    // path get separate buffers and positions.
    const Handle handle = nextHandle_++;
    OpenResource& opened = openResources_[handle];
    opened.data.assign(reinterpret_cast<const char*>(resource->bytes.data()), resource->bytes.size());
    opened.position = 0;
    return handle;
}

void CustomFileInterface::close(Handle handle) {
    openResources_.erase(handle);
}

std::size_t CustomFileInterface::read(void* buffer, std::size_t size, Handle handle) {
    OpenResource* opened = find(handle);
    if (opened == nullptr || buffer == nullptr) {
        return 0;
    }
    // Reads stop at the end of the buffer: 10 bytes asked for with 4 left copy 4, and a read at
    // the end copies 0.
    const std::size_t count = std::min(size, opened->data.size() - opened->position);
    if (count > 0) {
        std::memcpy(buffer, opened->data.data() + opened->position, count);
        opened->position += count;
    }
    return count;
}

bool CustomFileInterface::seek(Handle handle, std::int32_t offset, int origin) {
    OpenResource* opened = find(handle);
    if (opened == nullptr) {
        return false;
    }
    std::uint64_t base = 0;
    switch (origin) {
        case kSeekFromStart:
            base = 0;
            break;
        case kSeekFromCurrent:
            base = opened->position;
            break;
        case kSeekFromEnd:
            base = opened->data.size();
            break;
        default:
            return false;
    }
    // Unsigned wrap-around turns every position before the start into a huge value, so one
    // comparison refuses both directions.
    const std::uint64_t target = base + static_cast<std::uint64_t>(static_cast<std::int64_t>(offset));
    // The end itself is a valid position, so seeking to exactly the size succeeds and a later read
    // returns 0.
    if (target > opened->data.size()) {
        return false;
    }
    opened->position = static_cast<std::size_t>(target);
    return true;
}

std::size_t CustomFileInterface::tell(Handle handle) {
    const OpenResource* opened = find(handle);
    return opened == nullptr ? 0 : opened->position;
}

std::size_t CustomFileInterface::length(Handle handle) {
    const std::size_t current = tell(handle);
    // The length is found by seeking to the end, then the earlier position is restored.
    if (!seek(handle, 0, kSeekFromEnd)) {
        return 0;
    }
    const std::size_t end = tell(handle);
    seek(handle, static_cast<std::int32_t>(current), kSeekFromStart);
    return end;
}

bool CustomFileInterface::loadFile(std::string_view path, std::string& out) {
    const Handle handle = open(path);
    if (handle == 0) {
        return false;
    }
    const std::size_t size = length(handle);
    out.assign(size, '\0');
    const std::size_t copied = read(out.data(), size, handle);
    close(handle);
    // The string is trimmed to what was actually copied, and a short copy reports false.
    out.resize(copied);
    return copied == size;
}

CustomFileInterface::OpenResource* CustomFileInterface::find(Handle handle) {
    const auto found = openResources_.find(handle);
    return found == openResources_.end() ? nullptr : &found->second;
}

}  // namespace quenra::ui
