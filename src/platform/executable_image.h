#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// What this system's executable files look like: the format check and the four-part version that
// every build of the patcher embeds. Here executables are ELF files; the version lives in a note
// (owner "Quenra", type 1) whose description is four 32-bit little-endian numbers. Nothing here
// throws or logs.
namespace quenra::platform {

// major, minor, build, revision.
using FileVersion = std::array<std::uint32_t, 4>;

inline constexpr char kVersionNoteOwner[] = "Quenra";
inline constexpr std::uint32_t kVersionNoteType = 1;
inline constexpr std::uint32_t kVersionNoteDescriptionBytes = 16;

inline constexpr std::uint64_t kMinimumExecutableBytes = 65536;

// True when `path` names a regular file of kMinimumExecutableBytes to `maximumBytes` bytes that
// starts like a 64-bit x86-64 program of this system: ELF magic, 64-bit class, little-endian,
// machine x86-64 (62), type executable or position-independent executable.
bool isNativeX64Executable(const std::filesystem::path& path, std::uint64_t maximumBytes);

// The version note of an executable file; empty when the file cannot be read, is no 64-bit
// little-endian ELF file or carries no well-formed version note.
std::optional<FileVersion> readEmbeddedFileVersion(const std::filesystem::path& path);

// Where the 16 description bytes of the version note start inside `image` (an ELF file's bytes),
// for tools and tests that stamp another version into a copy; empty when there is none.
std::optional<std::size_t> findEmbeddedVersionOffset(std::span<const unsigned char> image);

}  // namespace quenra::platform
