// A delta update through the real chain: quenra-cdn publish writes two releases with chunk
// indexes, nginx serves the tree, and the download engine brings the old file up to date with
// range requests only.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "patch/download_manager.h"
#include "patch/manifest.h"
#include "support/child_process.h"
#include "support/nginx_server.h"
#include "support/test_ca.h"
#include "support/test_environment.h"
#include "support/random_bytes.h"

namespace quenra::test {
namespace {

namespace fs = std::filesystem;


void writeFile(const fs::path& file, const std::string& bytes) {
    // Parent folders are created, and an existing file is truncated.
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

std::string readFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One update scenario: the archive before and after, how many of its bytes are new, and whether
// the file keeps its place on disk.
struct DeltaCase {
    const char* name;
    std::string oldArchive;
    std::string newArchive;
    std::uint64_t changed;  // bytes that are new
    bool inPlace;           // nothing moved: the file is patched where it lies
};

// Publishes the old archive and then the new one with quenra-cdn, places the old archive in the
// game folder, and serves the CDN over HTTPS on loopback with nginx. It then updates that one file
// with the download engine and checks the content, the inode and the ranges fetched.
void updateThroughNginx(const DeltaCase& scenario) {
    SCOPED_TRACE(scenario.name);
    const fs::path folder = makeTempFolder("delta-e2e");
    const fs::path build = folder / "build";
    const fs::path cdn = folder / "cdn";
    const fs::path game = folder / "game";
    const fs::path temp = makeTempFolder("delta-e2e-temp");
    writeFile(folder / "config.json", R"({"version": "1.4.8", "game": {"executable": "bin/game"}})");
    writeFile(build / "bin/game", "game");

    auto publish = [&] {
        const ProcessResult result = runProgram(QUENRA_CDN_TOOL, {"publish", build.string(), cdn.string(), "--config",
                                                                  (folder / "config.json").string(), "--progress",
                                                                  "none"});
        EXPECT_EQ(result.exitCode, 0) << result.output;
        return result.output;
    };
    writeFile(build / "data/archive.pak", scenario.oldArchive);
    publish();
    writeFile(build / "data/archive.pak", scenario.newArchive);
    const std::string report = publish();
    // The second publish reports what a player on the first release, 1.0.0, downloads.
    EXPECT_NE(report.find("a player on 1.0.0 downloads"), std::string::npos) << report;
    const fs::path local = game / "data/archive.pak";
    writeFile(local, scenario.oldArchive);
    struct stat before {};
    // The inode from before tells an in-place patch from a file written anew.
    ASSERT_EQ(::stat(local.c_str(), &before), 0);

    const nlohmann::json config = nlohmann::json::parse(readFile(cdn / "config.json"));
    std::string error;
    const auto manifest = patch::buildManifest(
        nlohmann::json::parse(readFile(cdn / config["manifest_file"].get<std::string>())), error);
    ASSERT_TRUE(manifest) << error;
    std::vector<patch::ManifestFile> changedFiles;
    for (const auto& file : manifest->files) {
        // Only the archive is queued; a non-empty chunk index path shows that publish wrote the
        // index the delta needs.
        if (file.localPath == fs::path("data/archive.pak")) changedFiles.push_back(file);
    }
    ASSERT_EQ(changedFiles.size(), 1u);
    ASSERT_FALSE(changedFiles[0].chunkIndexPath.empty());

    NginxServer server(cdn, QUENRA_LOOPBACK_PORT);
    ASSERT_TRUE(server.start()) << server.error();
    trustTestCa();
    patch::DownloadManager manager(patch::DownloadSettings{
        .cdnBaseUrl = "https://127.0.0.1:" + std::to_string(QUENRA_LOOPBACK_PORT),
        .gameRoot = fs::canonical(game),
        .tempRoot = temp,
        .retryDelay = [](int) -> std::uint64_t { return 1; },
        .installPauseStep = std::chrono::milliseconds(1),
        .proxyLookup = [](const std::string&) { return std::optional<std::string>(); }});
    ASSERT_TRUE(manager.initialize());
    manager.preparePlan({}, changedFiles);
    ASSERT_TRUE(manager.queueDownloadsParallel(changedFiles));
    patch::ProgressSnapshot snapshot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // The engine is driven by hand until every file has completed or failed, or until 60 seconds
    // have passed.
    do {
        manager.processInitQueue();
        manager.pumpTransfers();
        snapshot = manager.snapshot();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (snapshot.completedFiles + snapshot.failedFiles < snapshot.totalFiles &&
             std::chrono::steady_clock::now() < deadline);

    ASSERT_TRUE(snapshot.complete()) << snapshot.lastError;
    EXPECT_EQ(XXH64(readFile(local).data(), scenario.newArchive.size(), 0),
              XXH64(scenario.newArchive.data(), scenario.newArchive.size(), 0));
    struct stat after {};
    ASSERT_EQ(::stat(local.c_str(), &after), 0);
    // An in-place patch keeps the inode, while a file whose bytes moved is rebuilt as a new file.
    EXPECT_EQ(after.st_ino == before.st_ino, scenario.inPlace);
    // The .patching working file must be gone once the update completes.
    EXPECT_FALSE(fs::exists(game / "data/archive.pak.patching"));
    const std::string object = "/" + changedFiles[0].objectPath.generic_string();
    std::uint64_t rangeBytes = 0;
    for (const std::string& line : server.accessLog()) {
        // Only GET requests for the object count, and each must be a 206 partial answer with a
        // bytes=first-last range, so a whole-file download fails the sscanf.
        if (line.rfind("GET " + object + " ", 0) != 0) continue;
        unsigned long long first = 0;
        unsigned long long last = 0;
        ASSERT_EQ(std::sscanf(line.c_str() + 4 + object.size(), " 206 bytes=%llu-%llu", &first, &last), 2) << line;
        // Ranges include both ends: bytes=0-99 is 100 bytes.
        rangeBytes += last - first + 1;
    }
    EXPECT_GE(rangeBytes, scenario.changed);
    // The fetched bytes may exceed the new bytes by at most 2 × 4 × 64 × 1024 = 524,288.
    EXPECT_LE(rangeBytes, scenario.changed + 2 * 4 * 64 * 1024);
    // The progress count must equal exactly the bytes fetched by range.
    EXPECT_EQ(snapshot.bytesDone, rangeBytes);
}

TEST(DeltaUpdateThroughNginx, APublishedPatchIsFetchedAsRangesOfTheObject) {
    if (nginxExecutable().empty()) GTEST_SKIP() << "nginx is not installed";
    const std::string oldArchive = randomBytes(6 * 1024 * 1024, 1);
    // Inserts 20,000 new bytes at offset 100,000, shifting everything after them, then overwrites
    // 5,000 bytes at 4,000,000: 25,000 new bytes in total, and since bytes moved the file is not
    // patched in place.
    std::string moved = oldArchive.substr(0, 100'000) + randomBytes(20'000, 2) + oldArchive.substr(100'000);
    moved.replace(4'000'000, 5'000, randomBytes(5'000, 3));
    std::string overwritten = oldArchive;
    // Two 5,000-byte overwrites give 10,000 new bytes at the same length, so the file is patched
    // in place.
    overwritten.replace(1'000'000, 5'000, randomBytes(5'000, 4));
    overwritten.replace(5'000'000, 5'000, randomBytes(5'000, 5));
    updateThroughNginx({"an insertion and an overwrite", oldArchive, moved, 25'000, false});
    updateThroughNginx({"overwrites only, patched in place", oldArchive, overwritten, 10'000, true});
}

}  // namespace
}  // namespace quenra::test
