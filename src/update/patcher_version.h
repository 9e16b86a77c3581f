#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

// The patcher's version numbers: one to four decimal components separated by single dots, each at
// most 4294967295; missing trailing components are 0, so "1.4" equals "1.4.0.0".
namespace quenra::update {

struct PatcherVersion {
    // major, minor, build, revision; compared from the first to the last.
    std::array<std::uint32_t, 4> components{};

    auto operator<=>(const PatcherVersion&) const = default;
};

// Empty for malformed text: empty, a trailing dot, an empty component, anything but digits in a
// component, a value above 32 bits, or a fifth component ("1.4.8.0.1", "1..4", "1.4.", "v1.4").
std::optional<PatcherVersion> parsePatcherVersion(std::string_view text);

// True only when both texts are well formed and the remote version is strictly greater.
bool isNewerPatcherVersion(std::string_view currentText, std::string_view remoteText);

}  // namespace quenra::update
