/*
 * Reads ELF64 headers to check a file's format and to find the patcher's version note. An
 * ImageReader supplies bytes from either a file or a memory span, so findVersionDescription serves
 * both readEmbeddedFileVersion and findEmbeddedVersionOffset. It checks the identification bytes
 * and collects note areas from the section table or, failing that, the program headers. It then
 * walks each area's notes, looking for the owner, type and description size the header declares.
 * Every multi-byte field is decoded little-endian by hand.
 */
#include <cstring>
#include <fstream>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/executable_image.h"

namespace quenra::platform {
namespace {

// Size of the ELF64 file header; the fields used sit at fixed offsets within it (type 16, machine
// 18, program table 32, section table 40, entry sizes and counts 54 to 60).
constexpr std::size_t kElfHeaderBytes = 64;
constexpr std::uint16_t kMachineX8664 = 62;
constexpr std::uint16_t kTypeExecutable = 2;
constexpr std::uint16_t kTypeSharedObject = 3;  // position-independent executables
constexpr std::uint32_t kSectionTypeNote = 7;
constexpr std::uint32_t kSegmentTypeNote = 4;
constexpr std::size_t kSectionHeaderBytes = 64;
constexpr std::size_t kProgramHeaderBytes = 56;
// Header tables and note areas of a real program are small; these caps keep a hostile file from
// making us allocate much.
constexpr std::uint64_t kMaximumTableEntries = 4096;
// 1 MiB; larger areas are skipped rather than read.
constexpr std::uint64_t kMaximumNoteAreaBytes = 1 << 20;

// Little-endian: the bytes 3E 00 give 62, the x86-64 machine number.
std::uint16_t read16(const unsigned char* bytes) { return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8)); }

std::uint32_t read32(const unsigned char* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

std::uint64_t read64(const unsigned char* bytes) {
    return static_cast<std::uint64_t>(read32(bytes)) | (static_cast<std::uint64_t>(read32(bytes + 4)) << 32);
}

// Random access to the bytes of an image, either a file or memory. `read` answers false when the
// range is not completely available.
class ImageReader {
public:
    virtual ~ImageReader() = default;
    virtual bool read(std::uint64_t offset, std::size_t size, unsigned char* out) = 0;
};

class FileImageReader final : public ImageReader {
public:
    explicit FileImageReader(const std::filesystem::path& path) : stream_(path, std::ios::binary) {}
    bool isOpen() const { return stream_.is_open(); }
    bool read(std::uint64_t offset, std::size_t size, unsigned char* out) override {
        // clear() comes first because an earlier short read leaves eof set, which would make this
        // seek fail.
        stream_.clear();
        stream_.seekg(static_cast<std::streamoff>(offset));
        if (!stream_) {
            return false;
        }
        stream_.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(size));
        // A range that runs past the end of the file reads short and answers false.
        return stream_.gcount() == static_cast<std::streamsize>(size);
    }

private:
    std::ifstream stream_;
};

class MemoryImageReader final : public ImageReader {
public:
    explicit MemoryImageReader(std::span<const unsigned char> image) : image_(image) {}
    bool read(std::uint64_t offset, std::size_t size, unsigned char* out) override {
        // Checked as two comparisons so that offset + size is never computed and cannot wrap.
        if (offset > image_.size() || size > image_.size() - offset) {
            return false;
        }
        std::memcpy(out, image_.data() + offset, size);
        return true;
    }

private:
    std::span<const unsigned char> image_;
};

bool hasElf64LittleEndianIdent(const unsigned char* header) {
    // Byte 4 equal to 2 marks the 64-bit class; byte 5 equal to 1 marks little-endian.
    return header[0] == 0x7F && header[1] == 'E' && header[2] == 'L' && header[3] == 'F' && header[4] == 2 &&
           header[5] == 1;
}

struct NoteArea {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t alignment = 4;
};

// The note areas of an ELF64 image: its note sections, or its note segments when the section
// table is absent (a stripped-down file keeps the segments the loader needs).
std::vector<NoteArea> noteAreas(ImageReader& reader, const unsigned char* header) {
    std::vector<NoteArea> areas;
    const std::uint64_t sectionTable = read64(header + 40);
    const std::uint16_t sectionEntryBytes = read16(header + 58);
    const std::uint16_t sectionCount = read16(header + 60);
    // A zero table offset means there is no section table. Entries may be larger than 64 bytes:
    // the stride is the declared entry size, but only the first 64 bytes of each entry are read.
    if (sectionTable != 0 && sectionEntryBytes >= kSectionHeaderBytes && sectionCount <= kMaximumTableEntries) {
        std::vector<unsigned char> entry(kSectionHeaderBytes);
        for (std::uint16_t index = 0; index < sectionCount; ++index) {
            const std::uint64_t at = sectionTable + static_cast<std::uint64_t>(index) * sectionEntryBytes;
            // An unreadable entry ends the scan, keeping the areas already found.
            if (!reader.read(at, entry.size(), entry.data())) {
                break;
            }
            if (read32(entry.data() + 4) == kSectionTypeNote) {
                // The sh_offset, sh_size and sh_addralign fields of a SHT_NOTE section.
                areas.push_back({read64(entry.data() + 24), read64(entry.data() + 32), read64(entry.data() + 48)});
            }
        }
    }
    // Section notes win; segments are consulted only when no note section was found.
    if (!areas.empty()) {
        return areas;
    }
    const std::uint64_t programTable = read64(header + 32);
    const std::uint16_t programEntryBytes = read16(header + 54);
    const std::uint16_t programCount = read16(header + 56);
    if (programTable != 0 && programEntryBytes >= kProgramHeaderBytes && programCount <= kMaximumTableEntries) {
        std::vector<unsigned char> entry(kProgramHeaderBytes);
        for (std::uint16_t index = 0; index < programCount; ++index) {
            const std::uint64_t at = programTable + static_cast<std::uint64_t>(index) * programEntryBytes;
            if (!reader.read(at, entry.size(), entry.data())) {
                break;
            }
            if (read32(entry.data()) == kSegmentTypeNote) {
                areas.push_back({read64(entry.data() + 8), read64(entry.data() + 32), read64(entry.data() + 48)});
            }
        }
    }
    return areas;
}

std::uint64_t alignUp(std::uint64_t value, std::uint64_t alignment) {
    // Rounds up to a multiple, e.g. alignUp(19, 4) is 20 and alignUp(20, 4) stays 20. Its only
    // caller passes 4 or 8.
    return (value + alignment - 1) / alignment * alignment;
}

// Offset (in the image) of the version note's description, when one of the areas holds it.
std::optional<std::uint64_t> findVersionDescription(ImageReader& reader) {
    unsigned char header[kElfHeaderBytes];
    if (!reader.read(0, sizeof header, header) || !hasElf64LittleEndianIdent(header)) {
        return std::nullopt;
    }
    // The NUL is part of the compared name, so a matching note's name size must be 7: six letters
    // plus the terminator.
    constexpr std::string_view owner(kVersionNoteOwner, sizeof kVersionNoteOwner);  // with its NUL
    for (const NoteArea& area : noteAreas(reader, header)) {
        if (area.size == 0 || area.size > kMaximumNoteAreaBytes) {
            continue;
        }
        std::vector<unsigned char> notes(static_cast<std::size_t>(area.size));
        if (!reader.read(area.offset, notes.size(), notes.data())) {
            continue;
        }
        // Notes in 8-byte aligned areas pad name and description to 8 bytes; all others to 4.
        const std::uint64_t alignment = area.alignment == 8 ? 8 : 4;
        std::uint64_t position = 0;
        // Each note begins with 12 bytes: the name size, the description size and the type.
        while (position + 12 <= notes.size()) {
            const std::uint64_t nameBytes = read32(notes.data() + position);
            const std::uint64_t descriptionBytes = read32(notes.data() + position + 4);
            const std::uint32_t type = read32(notes.data() + position + 8);
            const std::uint64_t nameAt = position + 12;
            // With 4-byte padding, a note at 0 with name size 7 has its name at 12 and its
            // description at alignUp(19, 4) = 20; with 16 description bytes, the next note starts
            // at 36.
            const std::uint64_t descriptionAt = alignUp(nameAt + nameBytes, alignment);
            // next is always at least position + 12, so the walk advances and ends.
            const std::uint64_t next = alignUp(descriptionAt + descriptionBytes, alignment);
            // A note whose description overruns the area ends the walk of this area.
            if (descriptionAt + descriptionBytes > notes.size()) {
                break;
            }
            const std::string_view name(reinterpret_cast<const char*>(notes.data() + nameAt),
                                        static_cast<std::size_t>(nameBytes));
            if (type == kVersionNoteType && name == owner && descriptionBytes == kVersionNoteDescriptionBytes) {
                return area.offset + descriptionAt;
            }
            position = next;
        }
    }
    return std::nullopt;
}

}  // namespace

bool isNativeX64Executable(const std::filesystem::path& path, std::uint64_t maximumBytes) {
    std::error_code error;
    // The error_code overloads keep filesystem failures from throwing; any such failure answers
    // false.
    if (!std::filesystem::is_regular_file(path, error)) {
        return false;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error || size < kMinimumExecutableBytes || size > maximumBytes) {
        return false;
    }
    FileImageReader reader(path);
    unsigned char header[kElfHeaderBytes];
    if (!reader.isOpen() || !reader.read(0, sizeof header, header) || !hasElf64LittleEndianIdent(header)) {
        return false;
    }
    const std::uint16_t type = read16(header + 16);
    // Type 3 is accepted as well, because position-independent executables carry the shared-object
    // type.
    return read16(header + 18) == kMachineX8664 && (type == kTypeExecutable || type == kTypeSharedObject);
}

std::optional<FileVersion> readEmbeddedFileVersion(const std::filesystem::path& path) {
    FileImageReader reader(path);
    if (!reader.isOpen()) {
        return std::nullopt;
    }
    const std::optional<std::uint64_t> at = findVersionDescription(reader);
    unsigned char description[kVersionNoteDescriptionBytes];
    // The description is read again at its image offset as four 32-bit little-endian numbers, e.g.
    // bytes 02 00 00 00 05 00 00 00 00 00 00 00 07 00 00 00 give 2.5.0.7.
    if (!at || !reader.read(*at, sizeof description, description)) {
        return std::nullopt;
    }
    return FileVersion{read32(description), read32(description + 4), read32(description + 8), read32(description + 12)};
}

std::optional<std::size_t> findEmbeddedVersionOffset(std::span<const unsigned char> image) {
    MemoryImageReader reader(image);
    const std::optional<std::uint64_t> at = findVersionDescription(reader);
    if (!at) {
        return std::nullopt;
    }
    // The cast cannot lose anything: MemoryImageReader succeeds only for ranges inside the span,
    // so the offset is below the span's size.
    return static_cast<std::size_t>(*at);
}

}  // namespace quenra::platform
