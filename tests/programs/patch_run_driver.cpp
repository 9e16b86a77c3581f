// Test helper: one whole patch run (cleanup, validation, downloads, installation) on the two real
// patch workers, for tests that kill it at arbitrary moments.
// Usage: patch_run_driver <cdn base url> <manifest.json> <game folder> <temporary folder> [managed folder]
// Exits 0 when the run completed with every file installed, 1 when it failed, 2 on bad arguments.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stop_token>
#include <string>
#include <thread>

#include <curl/curl.h>
#include <nlohmann/json.hpp>

#include "patch/download_manager.h"
#include "patch/patch_workers.h"

namespace {

std::optional<quenra::patch::Manifest> readManifest(const char* file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string message;
    auto manifest = quenra::patch::buildManifest(nlohmann::json::parse(text.str(), nullptr, false), message);
    if (!manifest) std::fprintf(stderr, "manifest refused: %s\n", message.c_str());
    return manifest;
}

}  // namespace

// When initialize fails the process exits 1 here, with no "complete" or "failed" line printed.
int main(int argc, char** argv) {
    using namespace quenra::patch;
    // Fewer than four operands exit 2 before libcurl is set up, so nothing has to be released.
    if (argc < 5) return 2;
    // Global libcurl set-up has to come before the manager can make any transfer handle; the
    // matching cleanup runs only after the manager's scope below has closed.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const char* manifestFile = argv[2];
    // The optional fifth operand becomes the one managed folder; without it the workers are given
    // an empty list.
    const std::vector<std::string> folders = argc > 5 ? std::vector<std::string>{argv[5]} : std::vector<std::string>{};

    int exitCode = 1;
    {
        // Retry delay is fixed at 20 and installation pauses in 150 ms steps, keeping runs short
        // for kill tests; the proxy lookup answers no proxy for every URL, so transfers go direct.
        DownloadManager manager(DownloadSettings{.cdnBaseUrl = argv[1],
                                                 .gameRoot = argv[3],
                                                 .tempRoot = argv[4],
                                                 .retryDelay = [](int) -> std::uint64_t { return 20; },
                                                 .installPauseStep = std::chrono::milliseconds(150),
                                                 .proxyLookup = [](const std::string&) {
                                                     return std::optional<std::string>();
                                                 }});
        if (!manager.initialize()) return 1;
        // Shared by both workers and by the polling loop below, which reads its running flag and
        // first fatal message.
        PatchRunState state;
        const ManifestSource source{.loadManifest = [manifestFile] { return readManifest(manifestFile); },
                                    .managedFolders = [folders] { return folders; }};
        std::jthread manifestWorker([&](std::stop_token stop) { runManifestWorker(manager, source, state, stop); });
        std::jthread downloadWorker([&](std::stop_token stop) { runDownloadWorker(manager, state, stop); });
        // Polls every 5 ms; completion is checked before failure, so a snapshot that is both
        // complete and stopped still counts as success.
        for (;;) {
            const ProgressSnapshot snapshot = manager.snapshot();
            if (snapshot.complete()) {
                exitCode = 0;
                break;
            }
            if (!state.running.load() || snapshot.hasFailures) {
                std::fprintf(stderr, "run failed: %s %s\n", state.firstFatalMessage().c_str(),
                             snapshot.lastError.c_str());
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Both workers are asked to stop before either is joined, so neither join waits on a
        // worker that has not been told to stop yet.
        manifestWorker.request_stop();
        downloadWorker.request_stop();
        manifestWorker.join();
        downloadWorker.join();
    }
    curl_global_cleanup();
    std::puts(exitCode == 0 ? "complete" : "failed");
    return exitCode;
}
