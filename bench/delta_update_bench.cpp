// One update of the files a manifest lists, through the download engine, for bench/delta_bench.sh.
//
//   delta_update_bench <cdn base url> <manifest.json> <game folder> <temp folder> [--whole|--signed]
//
// Every listed file that differs from the game folder is planned as changed; with --whole the
// chunk indexes are ignored, as an older patcher would. The manifest's SHA-256 of each file is only
// checked with --signed, as the patcher checks it only for a signed release. Prints one line:
//   "fetched <bytes counted by the engine> of <whole-file bytes> in <seconds> s, installed <n>/<n>"
// and exits 1 when a file failed.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "patch/download_manager.h"
#include "patch/file_validator.h"
#include "patch/manifest.h"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    using namespace quenra::patch;
    if (argc < 5) {
        std::fprintf(stderr, "usage: delta_update_bench <cdn url> <manifest.json> <game> <temp> [--whole|--signed]\n");
        return 2;
    }
    const std::string mode = argc > 5 ? argv[5] : "";
    const bool whole = mode == "--whole";
    const bool signedRelease = mode == "--signed";
    std::ifstream in(argv[2]);
    const nlohmann::json document = nlohmann::json::parse(in, nullptr, false);
    std::string error;
    std::optional<Manifest> manifest = buildManifest(document, error);
    if (!manifest) {
        std::fprintf(stderr, "manifest: %s\n", error.c_str());
        return 2;
    }
    std::vector<ManifestFile> changed;
    for (ManifestFile file : manifest->files) {
        const fs::path local = fs::path(argv[3]) / file.localPath;
        std::error_code code;
        if (fs::file_size(local, code) == file.size && !code && hashTempFile(local) == file.hash) continue;
        if (whole) file.chunkIndexPath.clear();
        if (!signedRelease) file.sha256.clear();
        changed.push_back(file);
    }
    DownloadManager manager(DownloadSettings{.cdnBaseUrl = argv[1],
                                             .gameRoot = fs::canonical(argv[3]),
                                             .tempRoot = argv[4],
                                             .retryDelay = {},
                                             .installPauseStep = std::chrono::milliseconds(150),
                                             .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }});
    if (!manager.initialize()) return 2;
    const auto start = std::chrono::steady_clock::now();
    manager.preparePlan({}, changed);
    manager.queueDownloadsParallel(changed);
    ProgressSnapshot snapshot;
    do {
        manager.processInitQueue();
        manager.pumpTransfers();
        manager.waitForActivity(std::chrono::milliseconds(5));
        snapshot = manager.snapshot();
    } while (snapshot.completedFiles + snapshot.failedFiles < snapshot.totalFiles || snapshot.queuedJobs > 0);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    fmt::print("fetched {} of {} in {:.2f} s, installed {}/{}\n", snapshot.bytesDone, snapshot.bytesWholeFiles, seconds,
               snapshot.completedFiles, snapshot.totalFiles);
    return snapshot.failedFiles == 0 ? 0 : 1;
}
