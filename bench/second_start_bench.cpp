// Second start of an installed game: time to a complete snapshot on the two real patch workers
// with the record of verified files against a full hash of every file, measured in the same run.
//
//   second_start_bench <work folder> [file count] [total MiB]     (default 10000 files, 4096 MiB)
//
// Writes the game (random contents) and its manifest once, lets the files age past the record's
// settle time, then times, each warm (page cache as the previous pass left it) and, where the
// machine allows writing /proc/sys/vm/drop_caches, cold:
//   - a full verification (the "Verify game files" path: every file hashed),
//   - a start with the record (files trusted from their stamps), warm: the median of five starts,
//     since one start takes only tens of milliseconds and a single figure is mostly noise.
// Then the first start after a full download: the game folder emptied, every file downloaded by a
// patch run from a loopback HTTPS server (the tests' server, its CA trusted for the run), and the
// start after it timed, with how many files it still hashed (only those installed in the last
// moments before the record was written should be).
// Prints the times and the ratio. Never pass/fail.
#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/resource.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "patch/download_manager.h"
#include "patch/patch_workers.h"
#include "patch/verification_journal.h"
#include "support/https_test_server.h"

// The tests' server and CA keep their scratch files (the CA) below this folder.
namespace quenra::test {
namespace {
std::filesystem::path& scratchRoot() {
    static std::filesystem::path root;
    return root;
}
}  // namespace

const std::filesystem::path& isolatedRoot() { return scratchRoot(); }

std::filesystem::path makeTempFolder(const char* hint) {
    static int counter = 0;
    auto folder = scratchRoot() / (std::string(hint) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}
}  // namespace quenra::test

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace quenra::patch;

void fillRandom(std::vector<unsigned char>& buffer, std::size_t size, std::uint64_t& state) {
    for (std::size_t i = 0; i < size; i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(buffer.data() + i, &z, std::min<std::size_t>(8, size - i));
    }
}

bool dropPageCache() {
    ::sync();
    std::ofstream control("/proc/sys/vm/drop_caches");
    control << "3\n";
    control.flush();
    return static_cast<bool>(control);
}

// CPU time of this process (all threads) so far; on a busy machine the wall time alone says little.
double cpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

constexpr int kWarmStarts = 5;

struct Pass {
    double seconds = 0.0;
    double cpu = 0.0;
    RunSummary summary;
    bool complete = false;
    std::uint64_t installed = 0;  // files the run downloaded and installed
};

// One start: both workers until the snapshot is complete.
Pass runStart(const fs::path& game, const fs::path& state, const Manifest& manifest, bool fullVerification,
              const std::string& cdnBase = "https://127.0.0.1:9", std::uint64_t downloadLimit = 0) {
    DownloadManager manager(
        DownloadSettings{.cdnBaseUrl = cdnBase,
                         .gameRoot = game,
                         .tempRoot = state,
                         .retryDelay = {},
                         .installPauseStep = std::chrono::milliseconds(150),
                         .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }});
    Pass pass;
    if (!manager.initialize()) return pass;
    manager.setDownloadLimit(downloadLimit);
    PatchRunState run;
    run.fullVerificationRequested.store(fullVerification);
    const ManifestSource source{.loadManifest = [&manifest] { return std::optional<Manifest>(manifest); },
                                .managedFolders = [] { return std::vector<std::string>(); }};
    const auto start = Clock::now();
    const double cpuStart = cpuSeconds();
    {
        std::jthread manifestWorker([&](std::stop_token stop) { runManifestWorker(manager, source, run, stop); });
        std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(manager, run, stop); });
        // Polled finely: a start with the record takes a few tens of milliseconds, and a coarse
        // poll would add its own latency to every figure.
        while (!manager.snapshot().complete() && run.running.load()) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        pass.cpu = cpuSeconds() - cpuStart;
        pass.complete = manager.snapshot().complete();
        pass.installed = manager.snapshot().completedFiles;
    }
    std::lock_guard lock(run.summaryLock);
    pass.summary = run.summary;
    return pass;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <work folder> [file count] [total MiB]\n", argv[0]);
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const std::size_t fileCount = argc > 2 ? std::stoul(argv[2]) : 10'000;
    const std::uint64_t totalBytes = (argc > 3 ? std::stoull(argv[3]) : 4096) << 20;
    const fs::path game = work / "game";
    const fs::path state = work / "state";
    fs::remove_all(work);
    fs::create_directories(state);
    curl_global_init(CURL_GLOBAL_DEFAULT);

    fmt::print("Writing {} files, {:.0f} MiB in all...\n", fileCount, static_cast<double>(totalBytes) / (1 << 20));
    Manifest manifest("1.0");
    const std::uint64_t fileSize = totalBytes / fileCount;
    std::vector<unsigned char> buffer(fileSize + 8);
    std::uint64_t seed = 7;
    for (std::size_t index = 0; index < fileCount; ++index) {
        const fs::path relative = fmt::format("data/{:02d}/file{:05d}.bin", index % 100, index);
        fs::create_directories((game / relative).parent_path());
        fillRandom(buffer, fileSize, seed);
        std::ofstream(game / relative, std::ios::binary)
            .write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(fileSize));
        manifest.files.push_back(
            {relative, "manifest/" + relative.generic_string(), fileSize, XXH64(buffer.data(), fileSize, 0)});
    }
    ::sync();
    // Stamps younger than the settle time are never recorded.
    std::this_thread::sleep_for(std::chrono::nanoseconds(VerifiedFileRecord::kSettleNs) +
                                std::chrono::milliseconds(200));

    const Pass first = runStart(game, state, manifest, true);
    fmt::print("first full verification (writes the record): {:.3f} s, {} hashed\n", first.seconds,
               first.summary.filesHashed);

    struct Row {
        const char* name;
        bool cold;
        Pass full;
        Pass recorded;
    };
    std::vector<Row> rows{{"warm", false, {}, {}}, {"cold (page cache dropped)", true, {}, {}}};
    bool canDrop = true;
    for (Row& row : rows) {
        if (row.cold && !(canDrop = dropPageCache())) break;
        row.full = runStart(game, state, manifest, true);
        if (row.cold) {
            dropPageCache();
            row.recorded = runStart(game, state, manifest, false);
        } else {
            std::vector<Pass> starts;
            for (int i = 0; i < kWarmStarts; ++i) starts.push_back(runStart(game, state, manifest, false));
            std::sort(starts.begin(), starts.end(), [](const Pass& a, const Pass& b) { return a.seconds < b.seconds; });
            fmt::print("warm starts with the record: {:.1f} to {:.1f} ms\n", starts.front().seconds * 1e3,
                       starts.back().seconds * 1e3);
            row.recorded = starts[starts.size() / 2];
        }
    }
    if (!canDrop) rows.pop_back();

    fmt::print("\nSecond start of a {}-file, {:.0f} MiB game (time to a complete snapshot), {} cores, load {}\n",
               fileCount, static_cast<double>(totalBytes) / (1 << 20), std::thread::hardware_concurrency(),
               loadAverage());
    for (const Row& row : rows) {
        fmt::print(
            "  {:<26} full hash {:8.3f} s (CPU {:.3f} s, {} hashed)   with the record {:8.3f} s (CPU {:.3f} s, "
            "{} trusted, {} hashed)   record/full {:.2f}%{}\n",
            row.name, row.full.seconds, row.full.cpu, row.full.summary.filesHashed, row.recorded.seconds,
            row.recorded.cpu, row.recorded.summary.filesTrusted, row.recorded.summary.filesHashed,
            100.0 * row.recorded.seconds / row.full.seconds,
            row.full.complete && row.recorded.complete ? "" : "  (a pass did not complete)");
    }
    if (!canDrop) {
        fmt::print(
            "  cold: not measured, this machine does not allow dropping the page cache "
            "(/proc/sys/vm/drop_caches is not writable here)\n");
    }
    fmt::print("  record file: {} bytes\n", fs::file_size(state / VerificationJournal::kRecordFileName));

    // First start after a full download.
    const fs::path cdn = work / "cdn";
    quenra::test::scratchRoot() = work / "scratch";
    fs::rename(game, cdn);
    fs::create_directories(game);
    {
        quenra::test::HttpsTestServer server;
        for (const ManifestFile& file : manifest.files) {
            server.handle("/" + file.remotePath.generic_string(), [source = cdn / file.localPath](const auto&) {
                std::ifstream in(source, std::ios::binary);
                return quenra::test::TestResponse{.body = std::string(std::istreambuf_iterator<char>(in), {})};
            });
        }
        // At a player's pace rather than loopback speed: the download takes many times the settle time.
        const std::uint64_t limit = std::max<std::uint64_t>(totalBytes / 16, 1'000'000);
        const Pass download = runStart(game, state, manifest, false, server.baseUrl(), limit);
        fmt::print("\nFull download of the {} files at {:.1f} MB/s: {:.3f} s ({} installed){}\n", fileCount,
                   static_cast<double>(limit) / 1e6, download.seconds, download.installed,
                   download.complete ? "" : "  (did not complete)");
    }
    const Pass afterDownload = runStart(game, state, manifest, false);
    fmt::print(
        "  first start after it:      {:8.3f} s (CPU {:.3f} s), {} trusted, {} hashed (installed within the "
        "record's settle time of {:.0f} s), {:.2f}% of the warm full hash{}\n",
        afterDownload.seconds, afterDownload.cpu, afterDownload.summary.filesTrusted,
        afterDownload.summary.filesHashed, static_cast<double>(VerifiedFileRecord::kSettleNs) / 1e9,
        100.0 * afterDownload.seconds / rows.front().full.seconds, afterDownload.complete ? "" : "  (did not complete)");
    fs::remove_all(work);
    curl_global_cleanup();
    return 0;
}
