/*
 * Walks a PNG's chunk lengths or a JPEG's marker segments without decoding any pixels, to decide
 * whether the bytes may go on to the decoder. The JPEG walk records which quantization and Huffman
 * table ids each DQT and DHT segment defines and maps each frame component to its quantization
 * table. At each scan it then checks that every table the scan's components use has been defined
 * by then. Both walks accept a picture that is cut short partway. The JPEG walk refuses damaged
 * markers, malformed table, frame and scan segments, and tables used before they are defined.
 */
#include "render/picture_structure_check.h"

#include <array>
#include <cstddef>
#include <cstdint>

namespace quenra::render {
namespace {

constexpr unsigned char kSoi = 0xd8;
constexpr unsigned char kEoi = 0xd9;
constexpr unsigned char kSos = 0xda;
constexpr unsigned char kDqt = 0xdb;
constexpr unsigned char kDht = 0xc4;

bool isStartOfFrame(unsigned char marker) {
    // C0 to CF, less DHT (C4), JPG (C8) and DAC (CC).
    return marker >= 0xc0 && marker <= 0xcf && marker != kDht && marker != 0xc8 && marker != 0xcc;
}

// The progressive start-of-frame markers; every other frame marker is treated as needing both DC
// and AC tables in each scan.
bool isProgressive(unsigned char marker) { return marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce; }

// Records which table ids 0 to 3 have been defined so far, for quantization, DC Huffman and AC
// Huffman tables separately.
struct Tables {
    std::array<bool, 4> quantization{};
    std::array<bool, 4> dc{};
    std::array<bool, 4> ac{};
};

// A DQT body holds one or more tables, each a precision/id byte followed by 64 one-byte or 128
// two-byte entries, and every table must fit whole. With precision 0, a 65-byte body passes and a
// 64-byte body fails.
bool readQuantization(std::span<const unsigned char> body, Tables& tables) {
    for (std::size_t at = 0; at < body.size();) {
        const unsigned precision = body[at] >> 4;
        const unsigned id = body[at] & 15;
        const std::size_t size = precision == 0 ? 64 : 128;
        if (id > 3 || precision > 1 || body.size() - at - 1 < size) return false;
        tables.quantization[id] = true;
        at += 1 + size;
    }
    return true;
}

// A DHT body holds one or more tables, each a class/id byte, then 16 code-length counts, then as
// many symbol bytes as the counts add up to, at most 256.
bool readHuffman(std::span<const unsigned char> body, Tables& tables) {
    for (std::size_t at = 0; at < body.size();) {
        if (body.size() - at < 17) return false;
        const unsigned tableClass = body[at] >> 4;
        const unsigned id = body[at] & 15;
        if (tableClass > 1 || id > 3) return false;
        std::size_t symbols = 0;
        for (std::size_t length = 1; length <= 16; ++length) symbols += body[at + length];
        if (symbols > 256 || body.size() - at - 17 < symbols) return false;
        (tableClass == 0 ? tables.dc : tables.ac)[id] = true;
        at += 17 + symbols;
    }
    return true;
}

}  // namespace

// Starts after the 8-byte signature, which decodePicture has already matched, and hops from chunk
// to chunk using each chunk's big-endian length.
bool pngChunksFitInPicture(std::span<const unsigned char> bytes, std::string& reason) {
    constexpr std::size_t kSignature = 8;
    constexpr std::size_t kChunkFrame = 12;  // length, type and CRC around the data
    std::size_t at = kSignature;
    while (bytes.size() - at >= kChunkFrame) {
        const std::uint32_t length = static_cast<std::uint32_t>(bytes[at]) << 24 |
                                     static_cast<std::uint32_t>(bytes[at + 1]) << 16 |
                                     static_cast<std::uint32_t>(bytes[at + 2]) << 8 | bytes[at + 3];
        // With 100 bytes and a chunk at offset 8, there are 80 bytes of room for data, so a length
        // of 90 is refused; any length that fits cannot carry at past the end.
        if (length > bytes.size() - at - kChunkFrame) {
            reason = "a chunk of the PNG picture is longer than the picture";
            return false;
        }
        at += kChunkFrame + length;
    }
    // Cut short after a whole chunk: the decoder stops there with what it has.
    return true;
}

bool jpegTablesDefinedBeforeUse(std::span<const unsigned char> bytes, std::string& reason) {
    if (bytes.size() < 4 || bytes[0] != 0xff || bytes[1] != kSoi) {
        reason = "not a JPEG picture";
        return false;
    }
    Tables tables;
    std::array<int, 256> componentQuantization{};  // by component id: its table + 1, 0 when none
    bool progressive = false;
    bool haveFrame = false;
    std::size_t at = 2;
    // Fill bytes, restart markers and TEM markers are stepped over. A segment that runs past the
    // end stops the walk, and the picture is accepted as cut short.
    while (at + 1 < bytes.size()) {
        if (bytes[at] != 0xff) {
            reason = "the JPEG picture's markers are damaged";
            return false;
        }
        const unsigned char marker = bytes[at + 1];
        if (marker == 0xff) {  // fill byte before a marker
            ++at;
            continue;
        }
        if (marker == kEoi) return true;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {  // no length field
            at += 2;
            continue;
        }
        if (bytes.size() - at < 4) break;
        // The big-endian length counts its own 2 bytes, so the body is the length - 2 bytes after
        // them; at then moves past both the marker and the segment.
        const std::size_t length = (static_cast<std::size_t>(bytes[at + 2]) << 8) | bytes[at + 3];
        if (length < 2 || bytes.size() - at - 2 < length) break;
        const std::span<const unsigned char> body = bytes.subspan(at + 4, length - 2);
        at += 2 + length;

        if (marker == kDqt && !readQuantization(body, tables)) {
            reason = "the JPEG picture's quantization table is damaged";
            return false;
        }
        if (marker == kDht && !readHuffman(body, tables)) {
            reason = "the JPEG picture's Huffman table is damaged";
            return false;
        }
        if (isStartOfFrame(marker)) {
            // A frame body holds precision, height, width and the component count at byte 5, then
            // 3 bytes per component (id, sampling, table id), so 3 components need 15 bytes.
            if (body.size() < 6 || body.size() < 6 + 3 * static_cast<std::size_t>(body[5])) {
                reason = "the JPEG picture's frame header is damaged";
                return false;
            }
            progressive = isProgressive(marker);
            haveFrame = true;
            for (std::size_t c = 0; c < body[5]; ++c) {
                // Stored as the table id + 1 so that an unset component reads as -1 below; a later
                // frame overwrites the mapping.
                componentQuantization[body[6 + 3 * c]] = (body[8 + 3 * c] & 15) + 1;
            }
        }
        if (marker != kSos) continue;

        // A scan body holds the component count, 2 bytes per component (id, then the DC/AC table
        // ids), then spectral start, spectral end and the approximation byte. A scan that comes
        // before any frame is refused.
        if (!haveFrame || body.empty() || body.size() < 1 + 2 * static_cast<std::size_t>(body[0]) + 3) {
            reason = "the JPEG picture's scan header is damaged";
            return false;
        }
        const std::size_t count = body[0];
        const unsigned spectralStart = body[1 + 2 * count];
        const unsigned approximationHigh = body[3 + 2 * count] >> 4;
        for (std::size_t c = 0; c < count; ++c) {
            // Tables are checked at the scan, so a DQT or DHT placed between the frame and its
            // scan still counts. A component the frame never named gives -1 here and is refused.
            const int quantization = componentQuantization[body[1 + 2 * c]] - 1;
            const unsigned dc = body[2 + 2 * c] >> 4;
            const unsigned ac = body[2 + 2 * c] & 15;
            // A progressive scan reads one kind of coefficient: DC (and only on its first pass)
            // or AC; a baseline scan reads both.
            const bool needsDc = !progressive || (spectralStart == 0 && approximationHigh == 0);
            const bool needsAc = !progressive || spectralStart != 0;
            if (quantization < 0 || quantization > 3 || !tables.quantization[static_cast<std::size_t>(quantization)]) {
                reason = "the JPEG picture uses a quantization table it never defined";
                return false;
            }
            if ((needsDc && (dc > 3 || !tables.dc[dc])) || (needsAc && (ac > 3 || !tables.ac[ac]))) {
                reason = "the JPEG picture uses a Huffman table it never defined";
                return false;
            }
        }
        // The entropy-coded data runs to the next marker that is neither a stuffed 0xFF nor a
        // restart.
        while (at + 1 < bytes.size() &&
               !(bytes[at] == 0xff && bytes[at + 1] != 0 && !(bytes[at + 1] >= 0xd0 && bytes[at + 1] <= 0xd7))) {
            ++at;
        }
    }
    // Cut short: the decoder stops where the bytes end, with every table checked so far.
    return true;
}

}  // namespace quenra::render
