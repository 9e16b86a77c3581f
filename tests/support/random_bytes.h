#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>

// Contents that neither compress nor repeat, the same for the same seed: test files for chunking
// and delta updates.
namespace quenra::test {

inline std::string randomBytes(std::size_t count, std::uint64_t seed) {
    std::mt19937_64 generator(seed);
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; i += 8) {
        const std::uint64_t value = generator();
        for (std::size_t j = 0; j < 8 && i + j < count; ++j) bytes[i + j] = static_cast<char>(value >> (8 * j));
    }
    return bytes;
}

}  // namespace quenra::test
