#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Standard Base64 (RFC 4648 section 4, with padding), as signature files carry their bytes.
namespace quenra::util {

std::string encodeBase64(std::span<const unsigned char> bytes);

// Strict: only the standard alphabet, a length that is a multiple of 4, padding only at the end
// and unused bits zero, so one byte sequence has exactly one accepted text. Nothing otherwise.
std::optional<std::vector<unsigned char>> decodeBase64(std::string_view text);

}  // namespace quenra::util
