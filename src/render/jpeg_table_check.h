#pragma once

#include <span>
#include <string>

// The JPEG decoder reads quantization and Huffman tables that a picture never defined as whatever
// its memory held, and indexes with them (a hostile picture made it write outside a block). This
// walks a JPEG's markers first and refuses any frame or scan that names a table not defined before
// it. Any thread.
namespace quenra::render {

// True when every table the picture's frame and scans use was defined before them; false with the
// reason otherwise, also for a picture whose marker structure cannot be followed.
bool jpegTablesDefinedBeforeUse(std::span<const unsigned char> bytes, std::string& reason);

}  // namespace quenra::render
