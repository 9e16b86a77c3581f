// HTTPS server for clients that cannot link the test support library (the Windows build under
// Wine): the test server on 127.0.0.1 with a CA made at start.
//
// Usage: https_fixture_server <folder>
// Writes <folder>/ca.pem (the CA certificate, PEM) and then <folder>/url ("https://127.0.0.1:PORT",
// no newline); each file appears complete under its name, so `url` existing means the server is
// ready. Runs until SIGTERM or SIGINT, or until its standard input closes when that is a pipe or a
// socket (a background job's /dev/null does not count). Exits 2 on a usage or start-up error.
//
// Paths served:
//   /hello               200 "hello from the fixture"
//   /ten                 200 "0123456789"
//   /empty               200 with an empty body
//   /large               200 with 1,048,576 bytes of HttpsTestServer::generatedBytes
//   /request-headers     200, the request's User-Agent, Accept-Encoding and Cache-Control lines
//   /redirect-https      302 to /hello on this server (a relative Location)
//   /redirect-http       302 to http://127.0.0.1:PORT/hello (a downgrade the client must refuse)
//   /echo?...            200, the request target as received
//   /proxy.pac           200, a proxy auto-config script that names "pac-proxy.example:3128"
//   anything else        404
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>

#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/https_test_server.h"
#include "support/test_ca.h"
#include "support/test_environment.h"

namespace quenra::test {
namespace {

std::filesystem::path& scratchRoot() {
    static std::filesystem::path root;
    return root;
}

}  // namespace

// The test CA keeps its files below this process's own scratch folder.
const std::filesystem::path& isolatedRoot() { return scratchRoot(); }

std::filesystem::path makeTempFolder(const char* hint) {
    static std::atomic<unsigned> counter{0};
    auto folder = scratchRoot() / (std::string(hint) + "-" + std::to_string(++counter));
    std::filesystem::create_directories(folder);
    return folder;
}

}  // namespace quenra::test

namespace {

using quenra::test::HttpsTestServer;
using quenra::test::RecordedRequest;
using quenra::test::TestResponse;

// Writes under a temporary name and renames, so a reader never sees a partial file.
bool writeWhole(const std::filesystem::path& path, const std::string& content) {
    const auto temporary = path.parent_path() / (path.filename().string() + ".partial");
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (!out) return false;
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    return !error;
}

bool stdinIsPipeOrSocket() {
    struct stat info {};
    if (fstat(STDIN_FILENO, &info) != 0) return false;
    return S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode);
}

void serveFixturePaths(HttpsTestServer& server) {
    server.serve("/hello", {.body = "hello from the fixture"});
    server.serve("/ten", {.body = "0123456789"});
    server.serve("/empty", {.body = ""});
    server.serve("/large", {.generatedSize = 1 << 20});
    server.handle("/request-headers", [](const RecordedRequest& request) {
        std::string text;
        for (const char* name : {"User-Agent", "Accept-Encoding", "Cache-Control"}) {
            text += std::string(name) + ": " + request.header(name).value_or("") + "\n";
        }
        return TestResponse{.body = text};
    });
    // Relative, so the client stays on the host name it used (the certificate also names localhost).
    server.serve("/redirect-https", {.status = 302, .headers = {{"Location", "/hello"}}});
    server.serve(
        "/redirect-http",
        {.status = 302, .headers = {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/hello"}}});
    server.handle("/echo", [](const RecordedRequest& request) { return TestResponse{.body = request.target}; });
    server.serve("/proxy.pac",
                 {.headers = {{"Content-Type", "application/x-ns-proxy-autoconfig"}},
                  .body = "function FindProxyForURL(url, host) { return \"PROXY pac-proxy.example:3128\"; }\n"});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: https_fixture_server <folder>\n", stderr);
        return 2;
    }
    const std::filesystem::path folder = argv[1];

    // Every thread started from here on inherits the blocked set; only sigwait below takes them.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    std::string scratchPattern = (std::filesystem::temp_directory_path() / "quenra-fixture-XXXXXX").string();
    if (!mkdtemp(scratchPattern.data())) {
        std::perror("mkdtemp");
        return 2;
    }
    quenra::test::scratchRoot() = scratchPattern;

    int exitCode = 0;
    try {
        std::filesystem::create_directories(folder);
        HttpsTestServer server;
        serveFixturePaths(server);
        if (!writeWhole(folder / "ca.pem", quenra::test::TestCa::instance().caCertificatePem()) ||
            !writeWhole(folder / "url", server.baseUrl())) {
            std::fprintf(stderr, "https_fixture_server: cannot write into %s\n", folder.c_str());
            exitCode = 2;
        } else {
            std::printf("ready %s\n", server.baseUrl().c_str());
            std::fflush(stdout);
            if (stdinIsPipeOrSocket()) {
                std::thread([] {
                    char buffer[256];
                    while (true) {
                        const auto count = read(STDIN_FILENO, buffer, sizeof buffer);
                        if (count > 0 || (count < 0 && errno == EINTR)) continue;
                        break;
                    }
                    kill(getpid(), SIGTERM);
                }).detach();
            }
            int signalNumber = 0;
            sigwait(&stopSignals, &signalNumber);
        }
        server.stop();
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "https_fixture_server: %s\n", failure.what());
        exitCode = 2;
    }
    std::error_code ignored;
    std::filesystem::remove_all(quenra::test::scratchRoot(), ignored);
    return exitCode;
}
