// Validation throughput against `xxhsum -H1` over the same files, on a warm page cache.
//
//   validation_bench <work folder> [big|small|all]
//
// Generates (once; later runs reuse them) the data sets below the work folder:
//   big:   1,000 files of 2,147,484 bytes (about 2 GiB)
//   small: 100,000 files of 4,096 bytes in 100 folders
// Then, per set: one untimed pass to warm the page cache, and the best of three timed runs of
//   - FileValidator::validateAgainstManifestParallel (the engine, all cores),
//   - hashFile over every file on one thread (the engine, one core),
//   - xxhsum -H1 over every file (through xargs, one core),
// and prints the times and ratios. xxhsum's output is checked against the manifest hashes.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>
#include <xxhash.h>

#include "patch/file_validator.h"
#include "patch/thread_pool.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using quenra::patch::ManifestFile;
using quenra::patch::Manifest;

struct DataSet {
    std::string name;
    std::size_t fileCount;
    std::size_t fileSize;
    std::size_t folders;
};

// splitmix64: fast, reproducible file contents that do not compress or deduplicate.
void fillRandom(std::vector<unsigned char>& buffer, std::uint64_t seed) {
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(buffer.data() + i, &z, std::min<std::size_t>(8, buffer.size() - i));
    }
}

std::string relativeName(const DataSet& set, std::size_t index) {
    return fmt::format("d{:03}/f{:06}.bin", index % set.folders, index);
}

// Creates the set's files unless a previous run left a complete set; answers its manifest.
Manifest prepare(const fs::path& root, const DataSet& set) {
    const fs::path marker = root / ".complete";
    const bool reuse = fs::exists(marker);
    if (!reuse) {
        fmt::print("generating {} ({} files of {} bytes)...\n", set.name, set.fileCount, set.fileSize);
        std::fflush(stdout);
        fs::remove_all(root);
        for (std::size_t d = 0; d < set.folders; ++d) fs::create_directories(root / fmt::format("d{:03}", d));
    }
    Manifest manifest("1.0");
    manifest.files.reserve(set.fileCount);
    std::vector<unsigned char> buffer(set.fileSize);
    for (std::size_t i = 0; i < set.fileCount; ++i) {
        fillRandom(buffer, i * 7919 + set.fileSize);
        const std::string name = relativeName(set, i);
        if (!reuse) {
            std::ofstream out(root / name, std::ios::binary);
            out.write(reinterpret_cast<const char*>(buffer.data()),
                      static_cast<std::streamsize>(buffer.size()));
            if (!out) throw std::runtime_error("cannot write " + (root / name).string());
        }
        manifest.files.push_back({name, "manifest/" + name, buffer.size(),
                                  XXH64(buffer.data(), buffer.size(), 0)});
    }
    if (!reuse) std::ofstream(marker) << "ok\n";
    return manifest;
}

double seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double bestOf(int runs, const std::function<void()>& work) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) best = std::min(best, seconds(work));
    return best;
}

// xargs -0 -a <list> xxhsum -H1, standard output into `output`.
void runXxhsum(const fs::path& list, const fs::path& output) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // xxhsum draws a progress line on standard error; keep it off the report.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {"xargs", "-0", "-a", list.string(), "xxhsum", "-H1"};
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "xargs", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start xargs/xxhsum");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("xxhsum failed");
}

// Every line "<16 hex>  <path>" must carry the manifest's hash for that path.
std::size_t checkXxhsumOutput(const fs::path& output, const fs::path& root, const Manifest& manifest) {
    std::map<std::string, std::uint64_t> expected;
    for (const ManifestFile& file : manifest.files) expected[(root / file.localPath).string()] = file.hash;
    std::ifstream in(output);
    std::string line;
    std::size_t matched = 0;
    while (std::getline(in, line)) {
        if (line.size() < 19) continue;
        const auto it = expected.find(line.substr(18));
        if (it != expected.end() && std::stoull(line.substr(0, 16), nullptr, 16) == it->second) ++matched;
    }
    return matched;
}

void runSet(const fs::path& work, const DataSet& set) {
    const fs::path root = work / set.name;
    const Manifest manifest = prepare(root, set);
    const fs::path list = work / (set.name + ".list");
    {
        std::ofstream out(list, std::ios::binary);
        for (const ManifestFile& file : manifest.files) out << (root / file.localPath).string() << '\0';
    }
    const fs::path xxhsumOutput = work / (set.name + ".xxhsum");
    const double totalBytes = static_cast<double>(set.fileCount) * static_cast<double>(set.fileSize);
    const quenra::patch::FileValidator validator(root);

    // Warm the page cache and check that everything validates.
    const auto warm = validator.validateAgainstManifestParallel(manifest, {});
    if (!warm.missing.empty() || !warm.mismatched.empty() || !warm.invalid.empty()) {
        throw std::runtime_error("engine did not validate the generated set");
    }
    runXxhsum(list, xxhsumOutput);
    const std::size_t agreed = checkXxhsumOutput(xxhsumOutput, root, manifest);

    const double engine = bestOf(3, [&] { (void)validator.validateAgainstManifestParallel(manifest, {}); });
    const double single = bestOf(3, [&] {
        for (const ManifestFile& file : manifest.files) {
            if (quenra::patch::hashFile(root / file.localPath, {}) != file.hash) {
                throw std::runtime_error("hash mismatch");
            }
        }
    });
    const double xxhsum = bestOf(3, [&] { runXxhsum(list, xxhsumOutput); });

    const double mib = totalBytes / (1024.0 * 1024.0);
    fmt::print("\n{}: {} files x {} bytes = {:.0f} MiB, {} processors, xxhsum agreed on {}/{} files\n",
               set.name, set.fileCount, set.fileSize, mib, quenra::patch::processorCount(), agreed,
               set.fileCount);
    fmt::print("  engine validation (all cores)  {:8.3f} s  {:8.0f} MiB/s\n", engine, mib / engine);
    fmt::print("  engine hashFile   (one core)   {:8.3f} s  {:8.0f} MiB/s\n", single, mib / single);
    fmt::print("  xxhsum -H1        (one core)   {:8.3f} s  {:8.0f} MiB/s\n", xxhsum, mib / xxhsum);
    fmt::print("  ratio engine/xxhsum, all cores {:8.2f}x\n", xxhsum / engine);
    fmt::print("  ratio engine/xxhsum, one core  {:8.2f}x\n", xxhsum / single);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [big|small|all]\n", argv[0]);
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const std::string which = argc > 2 ? argv[2] : "all";
    const std::vector<DataSet> sets = {{"big", 1000, 2147484, 10}, {"small", 100000, 4096, 100}};
    try {
        fs::create_directories(work);
        for (const DataSet& set : sets) {
            if (which == "all" || which == set.name) runSet(work, set);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "validation_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
