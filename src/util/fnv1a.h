/*
 * Computes 64-bit FNV-1a hashes at compile or run time; passing one result as the next call's hash
 * continues it, so hashing "ab" equals hashing "b" seeded with the hash of "a".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quenra::util {

inline constexpr std::uint64_t kFnv1aOffsetBasis = 14695981039346656037ull;
inline constexpr std::uint64_t kFnv1aPrime = 1099511628211ull;

// 64-bit FNV-1a over raw bytes.
constexpr std::uint64_t fnv1a64(const unsigned char* data, std::size_t size,
                                std::uint64_t hash = kFnv1aOffsetBasis) {
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= data[i];
        hash *= kFnv1aPrime;
    }
    return hash;
}

constexpr std::uint64_t fnv1a64(std::string_view text, std::uint64_t hash = kFnv1aOffsetBasis) {
    for (char c : text) {
        // Casting to unsigned char makes both overloads hash the same bytes alike where char is
        // signed.
        hash ^= static_cast<unsigned char>(c);
        hash *= kFnv1aPrime;
    }
    return hash;
}

}  // namespace quenra::util
