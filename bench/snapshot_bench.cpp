// Cost of the progress snapshot the UI thread takes on every frame, for plans of 100 to 100,000
// files: the engine keeps the counters the status card needs up to date as the work moves, so one
// snapshot should cost the same whatever the plan's size.
//
//   snapshot_bench <work folder>
//
// Plans N missing files (nothing is fetched), then times many snapshots in a row and prints the
// median cost of one. Never pass/fail.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "patch/download_manager.h"

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quenra::patch;

// Median time of one snapshot, in microseconds, over `rounds` rounds of `perRound` snapshots.
double medianSnapshotMicroseconds(const DownloadManager& manager, int rounds, int perRound) {
    std::vector<double> perCall;
    std::uint64_t sink = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (int i = 0; i < perRound; ++i) sink += manager.snapshot().totalFiles;
        perCall.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / perRound);
    }
    if (sink == 0) std::fprintf(stderr, "no plan\n");
    std::sort(perCall.begin(), perCall.end());
    return perCall[perCall.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder>\n", argv[0]);
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    fs::create_directories(work / "game");
    fs::create_directories(work / "temp");
    fmt::print("Progress snapshot of a plan of N missing files (median of 21 rounds)\n");
    for (const std::size_t count : {100u, 1'000u, 10'000u, 100'000u}) {
        std::vector<ManifestFile> files;
        files.reserve(count);
        for (std::size_t index = 0; index < count; ++index) {
            const fs::path relative = fmt::format("data/{:03d}/file{:06d}.bin", index % 1000, index);
            files.push_back({relative, "manifest/" + relative.generic_string(), 1'000'000 + index, index + 1});
        }
        DownloadManager manager(DownloadSettings{.cdnBaseUrl = "https://127.0.0.1:9",
                                                 .gameRoot = work / "game",
                                                 .tempRoot = work / "temp",
                                                 .retryDelay = {},
                                                 .installPauseStep = std::chrono::milliseconds(150),
                                                 .proxyLookup = {}});
        manager.preparePlan(files, {});
        const double micros = medianSnapshotMicroseconds(manager, 21, count >= 10'000 ? 200 : 2'000);
        fmt::print("  {:>7} files: {:8.2f} us per snapshot\n", count, micros);
    }
    fs::remove_all(work);
    return 0;
}
