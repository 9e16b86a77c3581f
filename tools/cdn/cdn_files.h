#pragma once

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

// Small documents of a CDN folder (configuration, manifests, release history): read with a size
// limit, parsed with the place of a fault, written under a temporary name and moved into place.
namespace quenra::cdn {

// The patcher's own limit for a fetched manifest; configurations and histories are far smaller.
inline constexpr std::uint64_t kMaximumDocumentBytes = 64ull * 1024 * 1024;

std::optional<std::string> readSmallFile(const std::filesystem::path& path, std::string& error);

// Parses `text`; on a fault `error` names `shown`, the line and the column.
std::optional<nlohmann::ordered_json> parseJsonText(std::string_view text, std::string_view shown, std::string& error);

// A file holding one JSON object.
std::optional<nlohmann::ordered_json> readJsonObject(const std::filesystem::path& path, std::string& error);

// Writes `text` to `path` (create or truncate) without flushing it to disk.
bool writeTextFile(const std::filesystem::path& path, std::string_view text, std::string& error);

// Replaces `path` with `text` in one step: a temporary file beside it, flushed, renamed over it.
bool replaceTextFile(const std::filesystem::path& path, std::string_view text, std::string& error);

// Lower-case hexadecimal SHA-256 of `bytes`.
std::string sha256Hex(std::string_view bytes);

}  // namespace quenra::cdn
