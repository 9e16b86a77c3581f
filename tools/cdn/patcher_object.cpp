#include "patcher_object.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <optional>

#include "platform/executable_image.h"
#include "update/patcher_updater.h"
#include "util/text.h"

namespace quenra::cdn {
namespace {

namespace fs = std::filesystem;

// Largest patcher build that publish takes (the patcher's own limit for a download).
constexpr std::uint64_t kMaximumPatcherBytes = update::kMaximumPatcherBytes;

std::uint32_t littleEndian32(const unsigned char* bytes) {
    return bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// The file offset of the PE header ("PE\0\0"), checked to lie inside the file.
std::optional<std::uint32_t> peHeaderOffset(std::ifstream& in, std::uint64_t size) {
    std::array<unsigned char, 64> dos{};
    if (!in.read(reinterpret_cast<char*>(dos.data()), dos.size()) || dos[0] != 'M' || dos[1] != 'Z') return std::nullopt;
    const std::uint32_t offset = littleEndian32(dos.data() + 0x3C);
    if (size < 26 || offset > size - 26) return std::nullopt;
    return offset;
}

}  // namespace

// "MZ", the PE header offset at 0x3C, "PE\0\0" there, machine AMD64 (0x8664) and the PE32+ optional
// header magic (0x20B): what the patcher's own check requires of a Windows download.
bool isWindowsX64Executable(const fs::path& path, std::uint64_t maximumBytes) {
    std::error_code code;
    const std::uint64_t size = fs::file_size(path, code);
    if (code || size < platform::kMinimumExecutableBytes || size > maximumBytes) return false;
    std::ifstream in(path, std::ios::binary);
    const std::optional<std::uint32_t> offset = peHeaderOffset(in, size);
    std::array<unsigned char, 26> header{};
    if (!offset || !in.seekg(*offset) || !in.read(reinterpret_cast<char*>(header.data()), header.size())) return false;
    const bool signature = header[0] == 'P' && header[1] == 'E' && header[2] == 0 && header[3] == 0;
    const unsigned machine = header[4] | (header[5] << 8);
    const unsigned magic = header[24] | (header[25] << 8);
    return signature && machine == 0x8664 && magic == 0x20B;
}

// The certificate table is data directory 4 of the PE32+ optional header (which starts 24 bytes
// into the PE header; its directory count is at 108, the directories from 112, 8 bytes each).
bool carriesAuthenticodeSignature(const fs::path& path) {
    constexpr std::uint32_t kOptionalHeader = 24;
    constexpr std::uint32_t kCertificateTableEntry = 4;
    std::error_code code;
    const std::uint64_t size = fs::file_size(path, code);
    std::ifstream in(path, std::ios::binary);
    const std::optional<std::uint32_t> offset = code ? std::nullopt : peHeaderOffset(in, size);
    std::array<unsigned char, 8 * (kCertificateTableEntry + 1) + 4> directories{};
    if (!offset || !in.seekg(std::uint64_t{*offset} + kOptionalHeader + 108) ||
        !in.read(reinterpret_cast<char*>(directories.data()), directories.size())) {
        return false;
    }
    const std::uint32_t count = littleEndian32(directories.data());
    const unsigned char* entry = directories.data() + 4 + 8 * kCertificateTableEntry;
    return count > kCertificateTableEntry && littleEndian32(entry + 4) != 0;
}

std::optional<std::string_view> patcherObjectFor(const fs::path& path, std::string& error) {
    std::error_code code;
    if (!fs::is_regular_file(path, code)) {
        error = fmt::format("the patcher build '{}' is not a file", path.string());
        return std::nullopt;
    }
    if (isWindowsX64Executable(path, kMaximumPatcherBytes)) return update::kWindowsPatcherCdnObject;
    if (platform::isNativeX64Executable(path, kMaximumPatcherBytes)) return update::kLinuxPatcherCdnObject;
    error =
        fmt::format("the patcher build '{}' is neither a 64-bit Windows nor an x86-64 Linux executable", path.string());
    return std::nullopt;
}

bool isPatcherObjectName(std::string_view key) {
    return key == util::asciiLower(update::kWindowsPatcherCdnObject) ||
           key == util::asciiLower(update::kLinuxPatcherCdnObject);
}

}  // namespace quenra::cdn
