#pragma once

#include <cstddef>

// The raw list of files compiled into the executable (generated at build time from resources/
// and the Inter font faces). Use findEmbeddedResource() rather than this list.
namespace quenra::ui {

enum class EmbeddedKind { Text, Bytes };

struct RawEmbeddedResource {
    const char* path;
    EmbeddedKind kind;
    const unsigned char* begin;
    const unsigned char* end;
};

extern const RawEmbeddedResource kRawEmbeddedResources[];
extern const std::size_t kRawEmbeddedResourceCount;

}  // namespace quenra::ui
