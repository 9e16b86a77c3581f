// Download throughput of a whole patch run against `curl` fetching the same files two at a time,
// both from one loopback HTTPS server (nginx) in the same run.
//
//   download_benchmark <work folder> [file count] [MiB per file]     (default 64 files of 16 MiB)
//
// With QUENRA_BENCH_SHA256=1 every manifest entry also names the file's SHA-256, as a signed
// release's manifest does, so the run checks it on every download.
//
// Makes a self-signed certificate for 127.0.0.1 (openssl), writes the files and a manifest,
// starts nginx on a free loopback port, then times:
//   - curl --parallel --parallel-max 2 over every file (HTTP/1.1, the certificate as CA),
//   - a patch run on the two real patch workers into an empty game folder, in a child process
//     whose peak resident set size is reported,
// and prints both times, the ratio and the patcher's peak RSS. Before that, it measures how long
// the UI's progress snapshot waits while 5,000 and 100,000 missing files are planned. Never
// pass/fail.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <xxhash.h>

#include "patch/download_manager.h"
#include "patch/patch_workers.h"
#include "platform/crypto.h"

// Passed to posix_spawnp in spawn, so every child inherits this process's environment, including
// the SSL_CERT_FILE that main sets before the patcher is started.
extern char** environ;

namespace {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// splitmix64: contents that neither compress nor deduplicate.
void fillRandom(std::vector<unsigned char>& buffer, std::uint64_t& state) {
    // Steps through the buffer 8 bytes at a time; the last copy takes min(8, remaining) bytes, so
    // a size that is not a multiple of 8 still works. `state` carries over between calls, so
    // consecutive buffers and files differ, and the same start value reproduces the same bytes.
    for (std::size_t i = 0; i < buffer.size(); i += 8) {
        std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        std::memcpy(buffer.data() + i, &z, std::min<std::size_t>(8, buffer.size() - i));
    }
}

// Runs a program found through PATH without waiting for it. The argv array points into the
// caller's strings, which only need to live until posix_spawnp returns. With `output` set, stdout
// is truncated into that file and stderr is duplicated onto it, so both land in one log. Throws
// when the program cannot be started.
pid_t spawn(const std::vector<std::string>& arguments, const fs::path& output = {}) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!output.empty()) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed) throw std::runtime_error(fmt::format("cannot start {}", arguments[0]));
    return pid;
}

// Peak resident size comes from ru_maxrss, which Linux reports in kilobytes.
struct ChildUsage {
    long peakKiB = 0;
    double cpuSeconds = 0;  // user + system
};

// Waits for `pid`; answers its exit code and stores its resource usage.
int waitFor(pid_t pid, ChildUsage* used = nullptr) {
    int status = 0;
    rusage usage{};
    // Retries only when a signal interrupted the wait.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    if (used) {
        used->peakKiB = usage.ru_maxrss;
        // Seconds and microseconds are summed separately: user 1.6 s plus system 0.7 s gives 1 +
        // 1,300,000 / 1e6 = 2.3 s.
        used->cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    }
    // A child killed by a signal reports -1 rather than an exit code.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int run(const std::vector<std::string>& arguments, const fs::path& output = {}, ChildUsage* used = nullptr) {
    return waitFor(spawn(arguments, output), used);
}

// Binding to port 0 lets the kernel choose an unused loopback port, which getsockname reads back.
// The socket is closed again so that nginx can bind the port itself later.
std::uint16_t freeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

// Tries up to 200 connects 25 ms apart, about 5 seconds in total, with a fresh socket for each
// attempt.
bool waitForPort(std::uint16_t port) {
    for (int i = 0; i < 200; ++i) {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        const bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (up) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
}

// The patcher's side, in its own process so that its peak RSS is its own.
int patchRun(const std::string& baseUrl, const fs::path& manifestFile, const fs::path& game, const fs::path& temp) {
    // This runs in a newly executed copy of the binary, so libcurl needs its own global setup
    // here.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::ifstream in(manifestFile, std::ios::binary);
    std::string message;
    std::optional<quenra::patch::Manifest> manifest =
        quenra::patch::buildManifest(nlohmann::json::parse(in, nullptr, false), message);
    if (!manifest) {
        fmt::print(stderr, "manifest refused: {}\n", message);
        return 1;
    }
    const auto start = Clock::now();
    bool complete = false;
    {
        quenra::patch::DownloadManager manager(
            quenra::patch::DownloadSettings{.cdnBaseUrl = baseUrl,
                                            .gameRoot = game,
                                            .tempRoot = temp,
                                            .retryDelay = {},
                                            .installPauseStep = std::chrono::milliseconds(150),
                                            .proxyLookup = {}});
        if (!manager.initialize()) return 1;
        quenra::patch::PatchRunState state;
        // Hands the already parsed manifest to the worker instead of fetching one.
        const quenra::patch::ManifestSource source{.loadManifest = [&] { return manifest; },
                                                   .managedFolders = {}};
        std::jthread manifestWorker(
            [&](std::stop_token stop) { quenra::patch::runManifestWorker(manager, source, state, stop); });
        std::jthread downloadWorker(
            [&](std::stop_token stop) { quenra::patch::runDownloadWorker(manager, state, stop); });
        for (;;) {
            const quenra::patch::ProgressSnapshot snapshot = manager.snapshot();
            // Leaves the loop on success, on any failure, or when the workers have cleared
            // `running`. Only the first case counts as complete.
            if (snapshot.complete() || snapshot.hasFailures || !state.running.load()) {
                complete = snapshot.complete();
                if (!complete) fmt::print(stderr, "run failed: {} {}\n", state.firstFatalMessage(), snapshot.lastError);
                break;
            }
            // The main loop's frame pace.
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }
    // Goes to patch.log through the redirected stdout. The parent measures its own wall time from
    // spawn to exit.
    fmt::print("{:.3f}\n", secondsSince(start));
    curl_global_cleanup();
    return complete ? 0 : 1;
}

// How long the UI thread's snapshot() waits while the manifest worker plans `fileCount` missing
// files, next to the time the plan itself takes (the reference: the longest wait a plan built
// under the lock would cause). Nothing is downloaded.
void snapshotWaitDuringPlan(const fs::path& work, std::size_t fileCount) {
    const fs::path game = work / "plan-game";
    const fs::path temp = work / "plan-temp";
    // Both folders start empty, so every planned file is missing.
    fs::remove_all(game);
    fs::remove_all(temp);
    fs::create_directories(game);
    fs::create_directories(temp);
    std::vector<quenra::patch::ManifestFile> files;
    files.reserve(fileCount);
    for (std::size_t index = 0; index < fileCount; ++index) {
        // Spreads the files over 100 subfolders: index 1234 becomes "data/d34/file001234.bin".
        const std::string name = fmt::format("data/d{:03d}/file{:06d}.bin", index % 100, index);
        files.push_back({name, "manifest/" + name, 1000, index + 1});
    }
    // Port 1 on loopback is never contacted, because this only plans and never queues a transfer.
    quenra::patch::DownloadManager manager(quenra::patch::DownloadSettings{.cdnBaseUrl = "https://127.0.0.1:1",
                                                                           .gameRoot = game,
                                                                           .tempRoot = temp,
                                                                           .retryDelay = {},
                                                                           .installPauseStep = {},
                                                                           .proxyLookup = {}});
    // The planner writes planSeconds before clearing `planning`. The value is read only after
    // join, so this thread never reads it while it is being written.
    std::atomic<bool> planning{true};
    double planSeconds = 0;
    std::thread planner([&] {
        const auto start = Clock::now();
        manager.preparePlan(files, {});
        planSeconds = secondsSince(start);
        planning = false;
    });
    double longestWait = 0;
    std::size_t snapshots = 0;
    // Samples snapshot() about every millisecond while the plan runs and keeps the longest single
    // call.
    while (planning.load()) {
        const auto start = Clock::now();
        const quenra::patch::ProgressSnapshot snapshot = manager.snapshot();
        longestWait = std::max(longestWait, secondsSince(start));
        ++snapshots;
        // A snapshot must show either no plan or the whole plan. A partial total means the plan
        // became visible half built, so the run aborts.
        if (snapshot.totalFiles != 0 && snapshot.totalFiles != fileCount) std::abort();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    planner.join();
    // For example, a 2 s plan with a longest wait of 4 ms prints 0.0020. A zero plan time prints 0
    // instead of dividing.
    fmt::print("snapshot during plan: {:6} missing files  plan {:7.3f} s  longest snapshot wait {:9.3f} ms "
               "over {} snapshots  (wait/plan {:.4f})\n",
               fileCount, planSeconds, longestWait * 1000.0, snapshots,
               planSeconds > 0 ? longestWait / planSeconds : 0.0);
    fs::remove_all(game);
    fs::remove_all(temp);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--patch") return patchRun(argv[2], argv[3], argv[4], argv[5]);
    if (argc < 2) {
        fmt::print(stderr, "usage: {} <work folder> [file count] [MiB per file]\n", argv[0]);
        return 2;
    }
    const fs::path work = fs::absolute(argv[1]);
    const int fileCount = argc > 2 ? std::atoi(argv[2]) : 64;
    // The MiB count is shifted into bytes: the default 16 << 20 is 16,777,216.
    const std::size_t fileSize = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 16) << 20;
    // The planning measurements run first, before any file or server exists.
    for (const std::size_t planned : {std::size_t{5'000}, std::size_t{100'000}}) snapshotWaitDuringPlan(work, planned);

    const fs::path www = work / "www";
    const fs::path manifestFolder = www / "manifest";
    fs::create_directories(manifestFolder);
    fs::create_directories(work / "nginx" / "temp");

    // Server certificate, trusted as its own CA by both clients.
    const fs::path cert = work / "cert.pem";
    const fs::path key = work / "key.pem";
    if (run({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout",
             key.string(), "-out", cert.string(), "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
             "subjectAltName=IP:127.0.0.1"},
            work / "openssl.log") != 0) {
        fmt::print(stderr, "openssl failed, see {}\n", (work / "openssl.log").string());
        return 1;
    }
    // SSL_CERT_FILE is the variable OpenSSL reads for its default trust file. Setting it with
    // overwrite makes the spawned patcher trust this certificate, while curl gets it through
    // --cacert.
    setenv("SSL_CERT_FILE", cert.c_str(), 1);

    // Files and manifest.
    const char* withSha256 = std::getenv("QUENRA_BENCH_SHA256");
    // Only the exact value "1" turns the SHA-256 entries on.
    const bool signedRelease = withSha256 && std::string(withSha256) == "1";
    nlohmann::json document{{"version", "1.0"}, {"files", nlohmann::json::array()}};
    std::vector<unsigned char> buffer(1 << 20);
    // A fixed seed makes the file contents identical from one run to the next.
    std::uint64_t state = 42;
    for (int index = 0; index < fileCount; ++index) {
        const std::string name = fmt::format("file{:03d}.bin", index);
        std::ofstream out(manifestFolder / name, std::ios::binary);
        XXH64_state_t* hash = XXH64_createState();
        XXH64_reset(hash, 0);
        quenra::platform::Sha256Stream sha256;
        // Each pass fills the whole buffer but writes and hashes only min(buffer, remaining)
        // bytes: 2.5 MiB becomes 1 + 1 + 0.5 MiB.
        for (std::size_t written = 0; written < fileSize; written += buffer.size()) {
            fillRandom(buffer, state);
            const std::size_t chunk = std::min(buffer.size(), fileSize - written);
            out.write(reinterpret_cast<const char*>(buffer.data()), static_cast<std::streamsize>(chunk));
            XXH64_update(hash, buffer.data(), chunk);
            sha256.update(buffer.data(), chunk);
        }
        // The XXH64 digest is stored as a decimal string. Paths are relative to the www root that
        // nginx serves.
        nlohmann::json entry{{"path", "manifest/" + name}, {"size", fileSize}, {"hash", std::to_string(XXH64_digest(hash))}};
        if (signedRelease) {
            const auto digest = sha256.finish();
            std::string hex;
            // Lowercase hex with two digits per byte.
            for (const unsigned char byte : *digest) hex += fmt::format("{:02x}", byte);
            entry["sha256"] = hex;
        }
        document["files"].push_back(std::move(entry));
        XXH64_freeState(hash);
    }
    const fs::path manifestFile = work / "manifest.json";
    std::ofstream(manifestFile) << document.dump();

    // nginx on a free loopback port.
    const std::uint16_t port = freeLoopbackPort();
    const fs::path nginxConf = work / "nginx" / "nginx.conf";
    // "daemon off" keeps the master as the spawned pid, so it can be signalled and reaped. Every
    // path sits under the work folder, and the doubled braces are literal braces for fmt. The
    // large keepalive_requests keeps a connection open across all files.
    std::ofstream(nginxConf) << fmt::format(
        "daemon off;\nuser root;\nworker_processes 2;\npid {0}/nginx/nginx.pid;\nerror_log {0}/nginx/error.log;\n"
        "events {{ worker_connections 64; }}\n"
        "http {{\n  access_log off;\n  client_body_temp_path {0}/nginx/temp;\n  proxy_temp_path {0}/nginx/temp;\n"
        "  fastcgi_temp_path {0}/nginx/temp;\n  uwsgi_temp_path {0}/nginx/temp;\n  scgi_temp_path {0}/nginx/temp;\n"
        "  keepalive_requests 10000;\n"
        "  server {{\n    listen 127.0.0.1:{1} ssl;\n    ssl_certificate {2};\n    ssl_certificate_key {3};\n"
        "    root {4};\n  }}\n}}\n",
        work.string(), port, cert.string(), key.string(), www.string());
    // -p sets nginx's prefix folder, and -e sends startup errors to the same log before the
    // config's error_log takes over.
    const pid_t nginx = spawn({"nginx", "-p", (work / "nginx").string(), "-c", nginxConf.string(), "-e",
                               (work / "nginx" / "error.log").string()});
    if (!waitForPort(port)) {
        fmt::print(stderr, "nginx did not start, see {}\n", (work / "nginx" / "error.log").string());
        // Stops and reaps nginx before giving up, so no server is left running.
        kill(nginx, SIGTERM);
        waitFor(nginx);
        return 1;
    }
    const std::string baseUrl = fmt::format("https://127.0.0.1:{}", port);
    // With the defaults, 16 MiB × 64 files gives 1024 MiB.
    const double totalMiB = static_cast<double>(fileSize) * fileCount / (1 << 20);

    // curl, two at a time.
    const fs::path curlOut = work / "curl-out";
    fs::remove_all(curlOut);
    fs::create_directories(curlOut);
    // --fail makes an HTTP error a nonzero exit. --http1.1 and a limit of two transfers match the
    // patcher's two workers. Each file then adds "-o <path> <url>".
    std::vector<std::string> curlCommand = {"curl", "--silent", "--no-progress-meter", "--show-error", "--fail", "--http1.1", "--cacert",
                                            cert.string(), "--parallel", "--parallel-max", "2"};
    for (int index = 0; index < fileCount; ++index) {
        const std::string name = fmt::format("file{:03d}.bin", index);
        curlCommand.push_back("-o");
        curlCommand.push_back((curlOut / name).string());
        curlCommand.push_back(baseUrl + "/manifest/" + name);
    }
    // Flushes the freshly written files to disk, so less writeback falls inside the timed
    // download.
    sync();
    auto start = Clock::now();
    ChildUsage curlUsage;
    const int curlCode = run(curlCommand, work / "curl.log", &curlUsage);
    const double curlSeconds = secondsSince(start);
    // Curl's copies are deleted so they do not take disk space during the patcher's run.
    fs::remove_all(curlOut);

    // The patcher, from an empty game folder.
    const fs::path game = work / "game";
    const fs::path temp = work / "temp";
    fs::remove_all(game);
    fs::remove_all(temp);
    fs::create_directories(game);
    fs::create_directories(temp);
    sync();
    ChildUsage patchUsage;
    const fs::path patchLog = work / "patch.log";
    start = Clock::now();
    // Re-executes this binary through /proc/self/exe, so the patcher's peak RSS and CPU time
    // belong to its own process. The timed span includes process start and manifest parsing.
    const pid_t patcher = spawn({fs::read_symlink("/proc/self/exe").string(), "--patch", baseUrl,
                                 manifestFile.string(), game.string(), temp.string()},
                                patchLog);
    const int patchCode = waitFor(patcher, &patchUsage);
    const double patchSeconds = secondsSince(start);

    // SIGQUIT asks nginx for a graceful shutdown, and waitFor reaps it.
    kill(nginx, SIGQUIT);
    waitFor(nginx);

    fmt::print("download benchmark: {} files of {} MiB ({:.0f} MiB) over loopback HTTPS (nginx)\n", fileCount,
               fileSize >> 20, totalMiB);
    fmt::print("  curl --parallel-max 2: {:7.2f} s  {:7.1f} MiB/s  cpu {:6.2f} s{}\n", curlSeconds,
               totalMiB / curlSeconds, curlUsage.cpuSeconds,
               curlCode == 0 ? "" : fmt::format("  (exit code {})", curlCode));
    fmt::print("  patcher:               {:7.2f} s  {:7.1f} MiB/s  cpu {:6.2f} s{}\n", patchSeconds,
               totalMiB / patchSeconds, patchUsage.cpuSeconds,
               patchCode == 0 ? "" : fmt::format("  (FAILED, see {})", patchLog.string()));
    fmt::print("  ratio patcher/curl:    {:7.3f}\n", patchSeconds / curlSeconds);
    // ru_maxrss in KiB divided by 1024 gives MiB.
    fmt::print("  patcher peak RSS:      {:7.1f} MiB\n", static_cast<double>(patchUsage.peakKiB) / 1024.0);
    fs::remove_all(game);
    fs::remove_all(temp);
    // Succeeds only when both curl and the patcher exited with code 0.
    return curlCode == 0 && patchCode == 0 ? 0 : 1;
}
