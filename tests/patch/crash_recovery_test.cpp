// A patch run killed with SIGKILL at random moments: a file under its final name only ever holds a
// complete old or a complete new version, and a fresh run afterwards completes and verifies.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download_test_support.h"
#include "patch/chunk_index.h"
#include "patch/content_chunker.h"

namespace quenra::patch {
namespace {

using namespace testing_support;
using test::TestResponse;

constexpr int kKillPoints = 20;

struct GameFile {
    std::string local;
    std::string oldBytes;  // empty: the file is missing before the run
    std::string newBytes;
};

class CrashRecoveryTest : public DownloadTest {
protected:
    void SetUp() override {
        for (int index = 0; index < 6; ++index) {
            GameFile file;
            file.local = fmt::format("data/pack{}.bin", index);
            file.newBytes = test::HttpsTestServer::generatedBytes(index * 4099, 64 * 1024 + index * 24 * 1024);
            if (index % 3 != 0) file.oldBytes = fmt::format("old version {} ", index) + std::string(index * 5000, 'o');
            files.push_back(file);
            // Slow enough that kills land in every phase: start, transfer, verification, installation.
            server.serve("/manifest/" + file.local, TestResponse{.body = file.newBytes,
                                                                 .dripBytes = 16 * 1024,
                                                                 .dripPause = std::chrono::milliseconds(5)});
        }
        nlohmann::json document{{"version", "2.0"}, {"files", nlohmann::json::array()}};
        for (const GameFile& file : files) {
            document["files"].push_back({{"path", "manifest/" + file.local},
                                         {"size", file.newBytes.size()},
                                         {"hash", std::to_string(hashOf(file.newBytes))}});
        }
        manifestFile = test::makeTempFolder("crash-manifest") / "manifest.json";
        writeFile(manifestFile, document.dump());
    }

    void restoreOldVersions() {
        fs::remove_all(root / "data");
        for (const GameFile& file : files) {
            if (!file.oldBytes.empty()) writeFile(root / file.local, file.oldBytes);
        }
        writeFile(root / "data" / "obsolete.bin", "removed by the cleanup");
    }

    pid_t startDriver(const fs::path& log) const {
        const fs::path program = test::testProgramsDir() / "patch_run_driver";
        const std::string base = server.baseUrl();
        const pid_t pid = fork();
        if (pid == 0) {
            const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (out >= 0) {
                dup2(out, STDOUT_FILENO);
                dup2(out, STDERR_FILENO);
            }
            execl(program.c_str(), program.c_str(), base.c_str(), manifestFile.c_str(), root.c_str(), temp.c_str(),
                  "data", static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // Empty when every file under its final name is absent or a complete old or new version.
    std::string tornFile() const {
        for (const GameFile& file : files) {
            const fs::path path = root / file.local;
            const int fd = open(path.c_str(), O_RDONLY);
            if (fd < 0) continue;  // missing for a moment: set aside, not yet replaced
            std::string bytes;
            char buffer[65536];
            for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, got);
            close(fd);
            if (bytes != file.newBytes && (file.oldBytes.empty() || bytes != file.oldBytes)) {
                return fmt::format("{} holds {} bytes that are neither version", file.local, bytes.size());
            }
        }
        return {};
    }

    // Runs the driver, checking the game folder all the while; kills it after `killAfter` when given.
    // Answers the driver's exit code (-1 when killed).
    int runDriver(std::optional<std::chrono::milliseconds> killAfter, std::string& violation) {
        const fs::path log = temp.parent_path() / "driver.log";
        std::atomic<bool> watching{true};
        std::jthread watcher([&] {
            while (watching.load()) {
                if (std::string torn = tornFile(); !torn.empty() && violation.empty()) violation = torn;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        const pid_t pid = startDriver(log);
        if (killAfter) {
            std::this_thread::sleep_for(*killAfter);
            kill(pid, SIGKILL);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        watching.store(false);
        watcher.join();
        if (std::string torn = tornFile(); !torn.empty() && violation.empty()) violation = torn;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (!killAfter && code != 0) ADD_FAILURE() << "driver output:\n" << readFile(log);
        fs::remove(log);
        return code;
    }

    std::vector<GameFile> files;
    fs::path manifestFile;
};

TEST_F(CrashRecoveryTest, KilledRunsNeverLeaveTornFilesAndAFreshRunCompletes) {
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    // A whole run takes about 0.5 to 1 s here: kills land from process start to the last install.
    std::uniform_int_distribution<int> killTime(0, 800);

    for (int point = 0; point < kKillPoints; ++point) {
        SCOPED_TRACE(fmt::format("kill point {}", point));
        // Each point starts from the old versions again; the temporary folder keeps whatever the
        // killed run left there, so the fresh run resumes its partial downloads.
        restoreOldVersions();
        std::string violation;
        const int killedAfter = killTime(random);
        runDriver(std::chrono::milliseconds(killedAfter), violation);
        EXPECT_EQ(violation, "") << "killed after " << killedAfter << " ms";

        const int code = runDriver(std::nullopt, violation);
        ASSERT_EQ(code, 0) << "fresh run after a kill at " << killedAfter << " ms";
        EXPECT_EQ(violation, "");
        for (const GameFile& file : files) ASSERT_EQ(hashOf(readFile(root / file.local)), hashOf(file.newBytes));
        EXPECT_FALSE(fs::exists(root / "data" / "obsolete.bin"));
        EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
        EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
    }
}

TEST_F(CrashRecoveryTest, KilledDeltaUpdatesNeverLeaveTornFilesAndAFreshRunCompletes) {
    // Two archives that change in a few places, published with objects and chunk indexes and
    // served slowly, so kills land while a file is being rebuilt from local chunks and ranges.
    files.clear();
    nlohmann::json document{{"version", "3.0"}, {"files", nlohmann::json::array()}};
    for (int index = 0; index < 2; ++index) {
        GameFile file;
        file.local = fmt::format("data/archive{}.pak", index);
        std::mt19937_64 random(100 + index);
        file.oldBytes.resize(2 * 1024 * 1024);
        for (char& byte : file.oldBytes) byte = static_cast<char>(random());
        file.newBytes = file.oldBytes;
        for (std::size_t edit = 0; edit < 4; ++edit) {
            for (std::size_t at = 200'000 + edit * 450'000; at < 200'000 + edit * 450'000 + 3'000; ++at) {
                file.newBytes[at] = static_cast<char>(random());
            }
        }
        const fs::path copy = test::makeTempFolder("published") / "archive";
        writeFile(copy, file.newBytes);
        std::string error;
        const std::optional<ChunkIndex> chunks = chunkFile(copy, kDefaultChunking, error);
        ASSERT_TRUE(chunks) << error;
        const std::string object = fmt::format("objects/0{}/archive", index);
        const std::string indexName = fmt::format("indexes/0{}/archive", index);
        server.serve("/" + object, TestResponse{.body = file.newBytes,
                                               .dripBytes = 16 * 1024,
                                               .dripPause = std::chrono::milliseconds(5)});
        server.serve("/" + indexName, TestResponse{.body = serializeChunkIndex(*chunks)});
        document["files"].push_back({{"path", "manifest/" + file.local},
                                     {"size", file.newBytes.size()},
                                     {"hash", std::to_string(hashOf(file.newBytes))},
                                     {"object", object},
                                     {"chunks", indexName}});
        files.push_back(file);
    }
    writeFile(manifestFile, document.dump());

    const unsigned seed = std::random_device{}();
    SCOPED_TRACE(fmt::format("seed {}", seed));
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> killTime(0, 400);
    for (int point = 0; point < kKillPoints / 2; ++point) {
        SCOPED_TRACE(fmt::format("kill point {}", point));
        restoreOldVersions();
        std::string violation;
        const int killedAfter = killTime(random);
        runDriver(std::chrono::milliseconds(killedAfter), violation);
        EXPECT_EQ(violation, "") << "killed after " << killedAfter << " ms";

        server.clearRequests();
        const int code = runDriver(std::nullopt, violation);
        ASSERT_EQ(code, 0) << "fresh run after a kill at " << killedAfter << " ms";
        EXPECT_EQ(violation, "");
        for (const GameFile& file : files) ASSERT_EQ(hashOf(readFile(root / file.local)), hashOf(file.newBytes));
        EXPECT_TRUE(namesMatching(temp, "tmp_", "").empty());
        EXPECT_TRUE(namesMatching(root, "", ".bak").empty());
        EXPECT_TRUE(namesMatching(root, "", ".patching").empty());
        // The fresh run rebuilt what was left to do from ranges, never from a whole object.
        for (const auto& request : server.requests()) {
            if (request.path.starts_with("/objects/")) {
                EXPECT_TRUE(request.header("Range")) << request.path;
            }
        }
    }
}

}  // namespace
}  // namespace quenra::patch
