#include "ui/embedded_resources.h"

#include <string_view>
#include <unordered_map>

namespace quenra::ui {
namespace {

using ResourceTable = std::unordered_map<std::string_view, EmbeddedResource>;

ResourceTable buildTable() {
    ResourceTable table;
    table.reserve(kRawEmbeddedResourceCount);
    for (std::size_t i = 0; i < kRawEmbeddedResourceCount; ++i) {
        const RawEmbeddedResource& raw = kRawEmbeddedResources[i];
        const auto length = static_cast<std::size_t>(raw.end - raw.begin);
        table.emplace(std::string_view(raw.path), EmbeddedResource{raw.kind, {raw.begin, length}});
    }
    return table;
}

// Built during static initialisation (the raw list is constant-initialised, so it is ready first)
// and kept in a function-local static so that lookups from other static initialisers are safe too.
const ResourceTable& table() {
    static const ResourceTable instance = buildTable();
    return instance;
}

[[maybe_unused]] const ResourceTable& kBuiltAtStartup = table();

}  // namespace

std::optional<EmbeddedResource> findEmbeddedResource(std::string_view path) {
    const ResourceTable& resources = table();
    const auto found = resources.find(path);
    if (found == resources.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::size_t embeddedResourceCount() {
    return table().size();
}

}  // namespace quenra::ui
