// serve, run as the real quenra-cdn binary and asked over real HTTPS.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <thread>

#include "cdn_fixture.h"
#include "byte_ranges.h"
#include "static_server.h"
#include "support/test_ca.h"

extern char** environ;

namespace quenra::cdn {
namespace {

using namespace quenra::cdn::test;

// `quenra-cdn serve` as a child process, ended when the object goes.
class ServerProcess {
public:
    ServerProcess(const fs::path& root, const fs::path& folder) {
        const auto& ca = quenra::test::TestCa::instance();
        writeFile(folder / "server.pem", ca.serverCertificatePem());
        writeFile(folder / "server.key", ca.serverKeyPem());
        const fs::path portFile = folder / "port";
        logFile_ = folder / "serve.log";
        std::vector<std::string> arguments = {cdnExecutable().string(),
                                              "serve",
                                              root.string(),
                                              "--port",
                                              "0",
                                              "--cert",
                                              (folder / "server.pem").string(),
                                              "--key",
                                              (folder / "server.key").string(),
                                              "--port-file",
                                              portFile.string()};
        std::vector<char*> argv;
        for (std::string& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return;
        }
        // Waits for the port (or the end of a server that could not start); no time is asserted.
        for (int attempt = 0; attempt < 600 && port_ == 0; ++attempt) {
            if (fs::exists(portFile)) {
                port_ = std::stoi(readFile(portFile));
            } else if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return;
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        }
    }
    ~ServerProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int port() const { return port_; }
    std::string log() const { return readFile(logFile_); }

    std::unique_ptr<httplib::SSLClient> client() const {
        auto client = std::make_unique<httplib::SSLClient>("127.0.0.1", port_);
        client->set_ca_cert_path(quenra::test::TestCa::instance().caBundleFile().c_str());
        client->enable_server_certificate_verification(true);
        return client;
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    fs::path logFile_;
};

class ServeTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = quenra::test::makeTempFolder("serve");
        root_ = folder_ / "cdn";
        for (int i = 0; i < 1000; ++i) body_.push_back(static_cast<char>('a' + i % 26));
        writeFile(root_ / "manifest/data/file.bin", body_);
        writeFile(root_ / "config.json", R"({"version":"1.4.8"})");
        writeFile(root_ / "manifest/data/empty.flag", "");
        writeFile(root_ / "manifest/data/\xC3\xA4mber file.txt", "amber");
        writeFile(folder_ / "secret.txt", "outside");
        fs::create_directory_symlink(folder_, root_ / "manifest/escape");
        server_ = std::make_unique<ServerProcess>(root_, folder_);
        ASSERT_GT(server_->port(), 0) << server_->log();
    }

    fs::path folder_;
    fs::path root_;
    std::string body_;
    std::unique_ptr<ServerProcess> server_;
};

TEST_F(ServeTest, AnswersWholeFilesWithTheirExactLength) {
    auto client = server_->client();
    const auto whole = client->Get("/manifest/data/file.bin");
    ASSERT_TRUE(whole) << httplib::to_string(whole.error());
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->body, body_);
    EXPECT_EQ(whole->get_header_value("Content-Length"), "1000");

    // An empty game file is a complete answer of length 0, not a connection left open.
    client->set_read_timeout(10, 0);
    const auto empty = client->Get("/manifest/data/empty.flag");
    ASSERT_TRUE(empty) << httplib::to_string(empty.error());
    EXPECT_EQ(empty->status, 200);
    EXPECT_EQ(empty->body, "");
    EXPECT_EQ(empty->get_header_value("Content-Length"), "0");

    const auto config = client->Get("/config.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->get_header_value("Content-Type"), "application/json");

    // The patcher percent-encodes every byte outside the unreserved set.
    const auto encoded = client->Get("/manifest/data/%C3%A4mber%20file.txt");
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->status, 200);
    EXPECT_EQ(encoded->body, "amber");
}

TEST_F(ServeTest, AnswersRangesAsAResumingDownloadAsksForThem) {
    auto client = server_->client();
    const auto middle = client->Get("/manifest/data/file.bin", {{"Range", "bytes=100-199"}});
    ASSERT_TRUE(middle);
    EXPECT_EQ(middle->status, 206);
    EXPECT_EQ(middle->body, body_.substr(100, 100));
    EXPECT_EQ(middle->get_header_value("Content-Range"), "bytes 100-199/1000");

    const auto rest = client->Get("/manifest/data/file.bin", {{"Range", "bytes=990-"}});
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->status, 206);
    EXPECT_EQ(rest->body, body_.substr(990));

    // A range that ends past the file gets the bytes that exist, with their true length.
    const auto beyond = client->Get("/manifest/data/file.bin", {{"Range", "bytes=990-5000"}});
    ASSERT_TRUE(beyond) << httplib::to_string(beyond.error());
    EXPECT_EQ(beyond->status, 206);
    EXPECT_EQ(beyond->body, body_.substr(990));
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes 990-999/1000");
    EXPECT_EQ(beyond->get_header_value("Content-Length"), "10");
    // The connection is still good for the next request.
    const auto after = client->Get("/config.json");
    ASSERT_TRUE(after) << httplib::to_string(after.error());
    EXPECT_EQ(after->status, 200);

    // A range from the end on cannot be served: 416, so the client starts over.
    const auto past = client->Get("/manifest/data/file.bin", {{"Range", "bytes=1000-"}});
    ASSERT_TRUE(past);
    EXPECT_EQ(past->status, 416);
    EXPECT_EQ(past->get_header_value("Content-Range"), "bytes */1000");
}

TEST_F(ServeTest, SeveralRangesComeAsPartsEachWithItsOwnRange) {
    auto client = server_->client();
    const auto answer = client->Get("/manifest/data/file.bin", {{"Range", "bytes=0-4,500-509,995-2000"}});
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->status, 206);
    const std::string type = answer->get_header_value("Content-Type");
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    const std::string expected =
        "--" + boundary + "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 0-4/1000\r\n\r\n" +
        body_.substr(0, 5) + "\r\n--" + boundary +
        "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 500-509/1000\r\n\r\n" +
        body_.substr(500, 10) + "\r\n--" + boundary +
        "\r\nContent-Type: application/octet-stream\r\nContent-Range: bytes 995-999/1000\r\n\r\n" + body_.substr(995) +
        "\r\n--" + boundary + "--\r\n";
    EXPECT_EQ(answer->body, expected);
    EXPECT_EQ(answer->get_header_value("Content-Length"), std::to_string(expected.size()));
}

TEST_F(ServeTest, ObjectsAreCachedForAYearAndEverythingElseIsRevalidated) {
    writeFile(root_ / "objects/ab/ab12", "object");
    auto client = server_->client();
    const auto object = client->Get("/objects/ab/ab12");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    const auto config = client->Get("/config.json");
    ASSERT_TRUE(config);
    EXPECT_EQ(config->get_header_value("Cache-Control"), "no-cache");
}

TEST_F(ServeTest, IdleKeepAliveConnectionsHoldNoWorkerThatOthersWaitFor) {
    // More idle connections than the library's fixed pool had workers, each kept open by the
    // server for its keep-alive time.
    std::vector<std::unique_ptr<httplib::SSLClient>> idle;
    for (int i = 0; i < 24; ++i) {
        idle.push_back(server_->client());
        idle.back()->set_keep_alive(true);
        const auto first = idle.back()->Get("/config.json");
        ASSERT_TRUE(first) << i << ": " << httplib::to_string(first.error());
    }
    // A newcomer is answered while they all stay open; with a fixed pool it would wait for the
    // idle ones to time out, longer than it waits here.
    auto newcomer = server_->client();
    newcomer->set_connection_timeout(15);
    newcomer->set_read_timeout(15);
    const auto answer = newcomer->Get("/manifest/data/file.bin");
    ASSERT_TRUE(answer) << httplib::to_string(answer.error());
    EXPECT_EQ(answer->body, body_);
    for (auto& client : idle) {
        const auto again = client->Get("/config.json");
        ASSERT_TRUE(again) << httplib::to_string(again.error());
    }
}

TEST_F(ServeTest, ASecondServerCannotListenOnTheSamePort) {
    const auto& ca = quenra::test::TestCa::instance();
    writeFile(folder_ / "second.pem", ca.serverCertificatePem());
    writeFile(folder_ / "second.key", ca.serverKeyPem());
    const auto second = runCdn({"serve", root_.string(), "--port", std::to_string(server_->port()), "--cert",
                                (folder_ / "second.pem").string(), "--key", (folder_ / "second.key").string()});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_THAT(second.output, ::testing::HasSubstr("is the port in use?"));
    auto client = server_->client();
    EXPECT_TRUE(client->Get("/config.json"));
}

TEST_F(ServeTest, RefusesPathsLeavingTheFolderAndListsNoFolder) {
    auto client = server_->client();
    writeFile(root_ / ".quenra-cdn/staging/1-abc/0", "staged");
    writeFile(root_ / ".quenra-cdn/releases.json", "{}");
    writeFile(root_ / ".quenra-cdn-staging-7/0", "staged by the older tool");
    for (const char* path :
         {"/.quenra-cdn/staging/1-abc/0", "/.quenra-cdn/releases.json", "/.quenra-cdn-staging-7/0", "/../secret.txt",
          "/manifest/%2e%2e/%2E%2E/secret.txt", "/manifest/..%2f..%2fsecret.txt", "/manifest/escape/secret.txt",
          "/manifest\\..\\..\\secret.txt", "/", "/manifest", "/manifest/", "/manifest/data/missing.bin"}) {
        const auto answer = client->Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->status, 404) << path;
        EXPECT_EQ(answer->body.find("outside"), std::string::npos) << path;
    }
}

// Connections to `port` that the server closed (TIME_WAIT on its side), from /proc/net/tcp.
int connectionsClosedByServer(int port) {
    std::istringstream table(readFile("/proc/net/tcp"));
    std::string line;
    std::getline(table, line);
    int closed = 0;
    const std::string localSuffix = fmt::format(":{:04X}", port);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.ends_with(localSuffix) && state == "06") ++closed;
    }
    return closed;
}

TEST_F(ServeTest, ManyRequestsShareOneConnectionAndTheirLatencyIsRecorded) {
    auto client = server_->client();
    client->set_keep_alive(true);
    std::vector<double> milliseconds;
    for (int i = 0; i < 40; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = client->Get(i % 2 ? "/config.json" : "/manifest/data/file.bin");
        milliseconds.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        ASSERT_TRUE(answer) << i << ": " << httplib::to_string(answer.error());
        ASSERT_EQ(answer->status, 200);
    }
    // The library's default closed every connection after 5 requests.
    EXPECT_EQ(connectionsClosedByServer(server_->port()), 0);
    std::sort(milliseconds.begin(), milliseconds.end());
    // Measured, not asserted (speed belongs in benchmarks): with Nagle's rule on, about 40 ms.
    RecordProperty("median_request_ms", fmt::format("{:.2f}", milliseconds[milliseconds.size() / 2]));
    std::printf("median request latency over one TLS connection: %.2f ms\n", milliseconds[milliseconds.size() / 2]);
}

TEST_F(ServeTest, OverlappingOrTooManyRangesGetTheWholeFileOnce) {
    auto client = server_->client();
    std::string overlapping = "bytes=0-999";
    for (int i = 1; i < 50; ++i) overlapping += ",0-999";
    std::string many = "bytes=0-0";
    for (int i = 1; i <= static_cast<int>(kMaximumRanges); ++i) many += fmt::format(",{}-{}", i * 10, i * 10);
    for (const std::string& range : {overlapping, many, std::string("bytes=0-599,400-999")}) {
        const auto answer = client->Get("/manifest/data/file.bin", {{"Range", range}});
        ASSERT_TRUE(answer) << range;
        EXPECT_EQ(answer->status, 200) << range;
        EXPECT_EQ(answer->body, body_) << range;
        EXPECT_EQ(answer->get_header_value("Content-Length"), "1000") << range;
    }
    // Disjoint ranges within the limit are still answered as asked.
    const auto parts = client->Get("/manifest/data/file.bin", {{"Range", "bytes=0-99,200-299"}});
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->status, 206);
}

TEST_F(ServeTest, ValidatorsAnswerConditionalRequests) {
    auto client = server_->client();
    const auto first = client->Get("/manifest/data/file.bin");
    ASSERT_TRUE(first);
    const std::string etag = first->get_header_value("ETag");
    const std::string lastModified = first->get_header_value("Last-Modified");
    ASSERT_FALSE(etag.empty());
    ASSERT_THAT(lastModified, ::testing::EndsWith(" GMT"));

    const auto unchanged = client->Get("/manifest/data/file.bin", {{"If-None-Match", "\"other\", " + etag}});
    ASSERT_TRUE(unchanged);
    EXPECT_EQ(unchanged->status, 304);
    EXPECT_EQ(unchanged->body, "");

    const auto sameVersion = client->Get("/manifest/data/file.bin", {{"Range", "bytes=10-19"}, {"If-Range", etag}});
    ASSERT_TRUE(sameVersion);
    EXPECT_EQ(sameVersion->status, 206);
    EXPECT_EQ(sameVersion->body, body_.substr(10, 10));
    const auto byDate =
        client->Get("/manifest/data/file.bin", {{"Range", "bytes=10-19"}, {"If-Range", lastModified}});
    ASSERT_TRUE(byDate);
    EXPECT_EQ(byDate->status, 206);

    // The file changed: a range of the old version would mix two versions, so the whole new one comes.
    writeFile(root_ / "manifest/data/file.bin", body_ + "more");
    const auto changed = client->Get("/manifest/data/file.bin", {{"Range", "bytes=10-19"}, {"If-Range", etag}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(changed->body, body_ + "more");
    EXPECT_NE(changed->get_header_value("ETag"), etag);
    const auto modified = client->Get("/manifest/data/file.bin", {{"If-None-Match", etag}});
    ASSERT_TRUE(modified);
    EXPECT_EQ(modified->status, 200);
}

TEST_F(ServeTest, IndexesAndManifestsAreCachedAsObjects) {
    writeFile(root_ / "indexes/ab/ab12", "index");
    writeFile(root_ / "manifests/1.0.0-ab.json", "{}");
    writeFile(root_ / "manifest.json", "{}");
    auto client = server_->client();
    for (const char* path : {"/indexes/ab/ab12", "/manifests/1.0.0-ab.json"}) {
        const auto answer = client->Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "public, max-age=31536000, immutable") << path;
    }
    for (const char* path : {"/manifest.json", "/manifest/data/file.bin", "/config.json"}) {
        const auto answer = client->Get(path);
        ASSERT_TRUE(answer) << path;
        EXPECT_EQ(answer->get_header_value("Cache-Control"), "no-cache") << path;
    }
}

TEST(ResolveRequestPathTest, OnlyRegularFilesBelowTheRootResolve) {
    const fs::path folder = quenra::test::makeTempFolder("resolve");
    const fs::path root = fs::canonical(folder) / "cdn";
    writeFile(root / "a/b.bin", "b");
    writeFile(folder / "outside.txt", "x");
    fs::create_symlink(folder / "outside.txt", root / "a/link-out");
    fs::create_symlink(root / "a/b.bin", root / "a/link-in");
    const std::vector<std::pair<std::string, bool>> cases = {{"/a/b.bin", true},
                                                             {"/a/link-in", true},
                                                             {"/a/link-out", false},
                                                             {"/a", false},
                                                             {"/", false},
                                                             {"", false},
                                                             {"a/b.bin", false},
                                                             {"/../outside.txt", false},
                                                             {"/a/../a/b.bin", false},
                                                             {"/a//b.bin", false},
                                                             {"/a\\b.bin", false},
                                                             {"/a/./b.bin", false},
                                                             {"/a/b.bin/", false},
                                                             {std::string("/a/b.bin\0x", 10), false}};
    for (const auto& [path, resolves] : cases) {
        EXPECT_EQ(resolveRequestPath(root, path).has_value(), resolves) << path;
    }
}

TEST(ServeOptionsTest, AMissingCertificateIsAClearError) {
    const fs::path folder = quenra::test::makeTempFolder("serve-bad");
    const auto result = runCdn({"serve", folder.string(), "--port", "0", "--cert", (folder / "none.pem").string(),
                                "--key", (folder / "none.key").string()});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_THAT(result.output, ::testing::HasSubstr("none.pem' is not a readable file"));
}

}  // namespace
}  // namespace quenra::cdn
