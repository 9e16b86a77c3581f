#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The CDN object under which a patcher build is offered for self-update, by the build's format: a
// 64-bit Windows executable is "QuenraPatcher.exe", an x86-64 Linux one "QuenraPatcher.linux-x86_64".
namespace quenra::cdn {

// The object name for the executable at `path`; empty with `error` set when it is neither.
std::optional<std::string_view> patcherObjectFor(const std::filesystem::path& path, std::string& error);

// Whether `name` (a path key, "/" separated, lower case) is one of the patcher objects.
bool isPatcherObjectName(std::string_view key);

// Whether `path` is a 64-bit Windows executable (PE32+, AMD64) of the patcher's minimum executable
// size to `maximumBytes` bytes, as the patcher's own check of a Windows download requires.
bool isWindowsX64Executable(const std::filesystem::path& path, std::uint64_t maximumBytes);

// Whether such an executable names an Authenticode certificate table. Bytes appended after it would
// change what Authenticode hashes, so the tool never appends its trailer to such a file.
bool carriesAuthenticodeSignature(const std::filesystem::path& path);

}  // namespace quenra::cdn
