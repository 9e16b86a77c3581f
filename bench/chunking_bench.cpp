// Chunking speed of the delta updater on a warm page cache, against hashing the same file with
// XXH64 (the engine's validation hash) in the same run.
//
//   chunking_bench <work folder> [MiB]
//
// Generates (once) a file of random bytes (default 1024 MiB), reads it once untimed, then prints
// the best of three for chunkFile (gear-hash cuts plus XXH3-128 per chunk plus XXH64 of the file,
// one core) and for hashTempFile (XXH64 only), and the chunk count and index size.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "patch/chunk_index.h"
#include "patch/content_chunker.h"
#include "patch/download_manager.h"

namespace {
namespace fs = std::filesystem;

void makeFile(const fs::path& file, std::uint64_t bytes) {
    std::error_code error;
    if (fs::file_size(file, error) == bytes && !error) return;
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    std::vector<std::uint64_t> block(1 << 17);
    std::uint64_t state = 0x9e3779b97f4a7c15ULL;
    for (std::uint64_t written = 0; written < bytes;) {
        for (auto& word : block) {  // splitmix64: incompressible, reproducible
            std::uint64_t z = (state += 0x9e3779b97f4a7c15ULL);
            z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
            z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
            word = z ^ (z >> 31);
        }
        const std::uint64_t size = std::min<std::uint64_t>(bytes - written, block.size() * 8);
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(size));
        written += size;
    }
}

template <typename Work>
double bestOfThree(Work work) {
    double best = 1e9;
    for (int run = 0; run < 3; ++run) {
        const auto start = std::chrono::steady_clock::now();
        work();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: chunking_bench <work folder> [MiB]\n");
        return 2;
    }
    const fs::path folder = argv[1];
    const std::uint64_t mebibytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    fs::create_directories(folder);
    const fs::path file = folder / fmt::format("chunking_{}.bin", mebibytes);
    makeFile(file, mebibytes << 20);
    (void)quenra::patch::hashTempFile(file);  // warm the page cache

    std::size_t chunks = 0;
    std::size_t indexBytes = 0;
    const double chunking = bestOfThree([&] {
        std::string error;
        const auto index = quenra::patch::chunkFile(file, quenra::patch::kDefaultChunking, error);
        if (!index) {
            std::fprintf(stderr, "chunking failed: %s\n", error.c_str());
            std::exit(1);
        }
        chunks = index->chunks.size();
        indexBytes = quenra::patch::serializeChunkIndex(*index).size();
    });
    const double hashing = bestOfThree([&] { (void)quenra::patch::hashTempFile(file); });
    const double bytes = static_cast<double>(mebibytes << 20);
    fmt::print("file: {} MiB, {} chunks (mean {:.1f} KiB), index {} bytes ({:.4f}% of the file)\n", mebibytes,
               chunks, bytes / static_cast<double>(chunks) / 1024.0, indexBytes,
               100.0 * static_cast<double>(indexBytes) / bytes);
    fmt::print("chunkFile:    {:.3f} s, {:.2f} GB/s (one core)\n", chunking, bytes / chunking / 1e9);
    fmt::print("hashTempFile: {:.3f} s, {:.2f} GB/s (XXH64 only, reference)\n", hashing, bytes / hashing / 1e9);
    fmt::print("ratio chunking/hashing time: {:.2f}\n", chunking / hashing);
    return 0;
}
