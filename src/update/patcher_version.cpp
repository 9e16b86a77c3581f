/*
 * Parses dotted version text of up to four decimal components, each fitting 32 bits, and compares
 * two such versions.
 */
#include "update/patcher_version.h"

#include <cstddef>

namespace quenra::update {

std::optional<PatcherVersion> parsePatcherVersion(std::string_view text) {
    if (text.empty() || text.back() == '.') {
        return std::nullopt;
    }
    PatcherVersion version;
    std::size_t index = 0;
    std::string_view rest = text;
    while (true) {
        if (index == version.components.size()) {
            return std::nullopt;  // a fifth component
        }
        const std::size_t dot = rest.find('.');
        const std::string_view component = rest.substr(0, dot);
        // An empty component, as in "1..2" or ".1", is rejected.
        if (component.empty()) {
            return std::nullopt;
        }
        std::uint64_t value = 0;
        for (const char digit : component) {
            // Signs, spaces and letters are rejected; leading zeros are accepted, so "01" reads as
            // 1.
            if (digit < '0' || digit > '9') {
                return std::nullopt;
            }
            value = value * 10 + static_cast<std::uint64_t>(digit - '0');
            // Checked after every digit so the value never overflows: 4294967296 is rejected.
            if (value > UINT32_MAX) {
                return std::nullopt;
            }
        }
        version.components[index++] = static_cast<std::uint32_t>(value);
        if (dot == std::string_view::npos) {
            return version;
        }
        rest.remove_prefix(dot + 1);
    }
}

bool isNewerPatcherVersion(std::string_view currentText, std::string_view remoteText) {
    const std::optional<PatcherVersion> current = parsePatcherVersion(currentText);
    const std::optional<PatcherVersion> remote = parsePatcherVersion(remoteText);
    // Either text being malformed yields false, never an update.
    return current && remote && *remote > *current;
}

}  // namespace quenra::update
