#pragma once

#include <span>
#include <string>

// Structure checks that run before stb decodes a picture, for faults of stb 2.27 that hostile
// pictures reach. Any thread.
namespace quenra::render {

// stb's PNG reader makes room for a chunk as long as its header claims before reading it (a
// 1 KB picture made it ask for 2 GB). True when every chunk's length fits in the bytes after its
// header; false with the reason otherwise.
bool pngChunksFitInPicture(std::span<const unsigned char> bytes, std::string& reason);

// stb's JPEG reader uses quantization and Huffman tables that a picture never defined as whatever
// its memory held, and indexes with them (a hostile picture made it write outside a block).
// True when every table the picture's frame and scans use was defined before them; false with the
// reason otherwise, also for a picture whose marker structure cannot be followed.
bool jpegTablesDefinedBeforeUse(std::span<const unsigned char> bytes, std::string& reason);

}  // namespace quenra::render
