#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "ui/embedded_resource_data.h"

// The read-only table of every file the user interface carries inside the executable: the page
// documents, the style sheets, the Inter faces and the pictures. Keys are exact resource paths
// ("resources/ui/main.html"): case-sensitive, forward slashes, no leading slash, no normalisation.
// The table is built once during static initialisation and never changes, so any thread may read it.
namespace quenra::ui {

struct EmbeddedResource {
    EmbeddedKind kind = EmbeddedKind::Bytes;
    // Points into constant program data; valid until process exit.
    std::span<const unsigned char> bytes;
};

// The entry for exactly `path`, or nothing.
std::optional<EmbeddedResource> findEmbeddedResource(std::string_view path);

// Number of entries in the table.
std::size_t embeddedResourceCount();

}  // namespace quenra::ui
