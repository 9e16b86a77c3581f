#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Shared by the fuzz targets: the input as text, and a failed invariant that stops the run the
// way a sanitizer finding does, so libFuzzer keeps the input as a crash file.
namespace quenra::fuzz {

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

[[noreturn]] inline void invariantFailed(const char* what) {
    std::fprintf(stderr, "invariant failed: %s\n", what);
    std::abort();
}

inline void require(bool holds, const char* what) {
    if (!holds) invariantFailed(what);
}

}  // namespace quenra::fuzz
