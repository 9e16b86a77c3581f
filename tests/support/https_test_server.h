#pragma once

// A real HTTPS/1.1 server on 127.0.0.1 whose answers a test programs per path.
//
//   quenra::test::HttpsTestServer server;            // ephemeral port; trusts the test CA (SSL_CERT_FILE)
//   server.serve("/config.json", {.body = R"({"version":"1.0"})"});
//   server.serve("/big.bin", {.generatedSize = 64 << 20});             // bytes of generatedBytes()
//   server.serve("/flaky", {.status = 503});
//   server.serve("/cut", {.body = "0123456789", .cutAfter = 4});       // Content-Length 10, 4 bytes, close
//   server.serve("/gone", {.dropConnection = true});                   // closes without an answer
//   server.serve("/slow", {.body = big, .delay = 200ms, .dripBytes = 1024, .dripPause = 10ms});
//   server.serve("/norange", {.body = data, .honourRange = false});    // 200 with the whole body
//   server.serve("/liar", {.body = data, .rangeLie = RangeLie::shortBody});  // only range answers lie
//   server.serveSequence("/retry", {{.status = 503}, {.body = "ok"}}); // one per request, last repeats
//   server.handle("/echo", [](const RecordedRequest& r) { return TestResponse{.body = r.target}; });
//   fetch(server.url("/config.json"));
//   server.requests();  server.requestsFor("/config.json");  server.connectionCount();
//
// Paths are matched without their query; unprogrammed paths answer 404. Range requests of the
// form "bytes=a-b", "bytes=a-" and "bytes=-n" get 206 with Content-Range when the answer honours
// ranges and its status is 200 (416 when the start lies past the end); other forms get the whole
// body. Every request is logged before it is answered, dropped ones included. Handlers run on the
// connection's thread; everything here is thread-safe. Destruction stops waits and joins threads.
// TLS only: a plain-http client fails the handshake and is never logged as a request.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace quenra::test {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// How the answer to a satisfiable range request lies; a request without a range gets the truth.
enum class RangeLie {
    none,
    status416,          // "416 Range Not Satisfiable" for a range that lies inside the body
    status503,          // "503 Service Unavailable"
    shortBody,          // 206 with the asked Content-Range but only half the bytes (Content-Length says so)
    longBody,           // 206 with the asked Content-Range and 1000 bytes more than asked
    wrongContentRange,  // 206 with as many bytes as asked, but those of the range one byte further on
};

struct TestResponse {
    int status = 200;
    // Sent as given after the server's own headers. A "Content-Length" here replaces the server's.
    HeaderList headers{};
    std::string body{};
    // When non-zero, `body` is ignored and this many bytes of generatedBytes() are served.
    std::uint64_t generatedSize = 0;
    // Pause after reading the request, before anything is sent.
    std::chrono::milliseconds delay{0};
    // Send the headers (announcing the full length), then only this many body bytes, then close.
    std::optional<std::uint64_t> cutAfter{};
    // Close the connection without sending anything.
    bool dropConnection = false;
    bool honourRange = true;
    RangeLie rangeLie = RangeLie::none;
    // Slow drip: send the body in pieces of `dripBytes` with `dripPause` after each piece.
    std::size_t dripBytes = 0;
    std::chrono::milliseconds dripPause{0};
};

struct RecordedRequest {
    std::string method;
    std::string target;  // path with query, as sent
    std::string path;    // without query
    std::string query;   // without '?'
    HeaderList headers{};
    std::string body;

    // Value of the first header with this name (ASCII case ignored).
    std::optional<std::string> header(std::string_view name) const;
};

using TestHandler = std::function<TestResponse(const RecordedRequest&)>;

class HttpsTestServer {
public:
    enum class Certificate {
        trusted,    // signed by the test CA for 127.0.0.1, ::1 and localhost
        untrusted,  // signed by a CA that nobody trusts
        wrongHost,  // signed by the test CA, but for "wrong-host.invalid" only
    };

    explicit HttpsTestServer(Certificate certificate = Certificate::trusted);
    ~HttpsTestServer();
    HttpsTestServer(const HttpsTestServer&) = delete;
    HttpsTestServer& operator=(const HttpsTestServer&) = delete;

    std::uint16_t port() const { return port_; }
    // "https://127.0.0.1:PORT" without a trailing slash.
    std::string baseUrl() const;
    // baseUrl() + path; `path` should start with '/'.
    std::string url(std::string_view path) const;

    void serve(const std::string& path, TestResponse response);
    void serveSequence(const std::string& path, std::vector<TestResponse> responses);
    void handle(const std::string& path, TestHandler handler);

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requestsFor(std::string_view path) const;
    std::size_t requestCount(std::string_view path) const;
    void clearRequests();
    // TCP connections accepted so far (including ones that failed the TLS handshake).
    std::size_t connectionCount() const { return connections_.load(); }

    // Byte `index` of the generated body pattern (not periodic in small steps, so an offset
    // mistake shows).
    static char generatedByte(std::uint64_t index);
    static std::string generatedBytes(std::uint64_t offset, std::size_t count);

    // Stops accepting, interrupts waits and joins every thread (also done by the destructor).
    void stop();

private:
    struct Connection;
    void acceptLoop(std::promise<void>* parked);
    void serveConnection(int fd);
    bool answer(Connection& connection, const RecordedRequest& request, bool& keepAlive);
    bool pause(std::chrono::milliseconds duration);
    TestHandler handlerFor(const std::string& path) const;

    void* sslContext_ = nullptr;  // SSL_CTX
    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    std::uint16_t port_ = 0;

    mutable std::mutex mutex_;
    std::condition_variable stopSignal_;
    bool stopping_ = false;
    std::map<std::string, TestHandler> handlers_;
    std::vector<RecordedRequest> requests_;
    std::vector<int> openFds_;
    std::atomic<std::size_t> connections_{0};

    std::thread acceptThread_;
    std::mutex threadsMutex_;
    std::vector<std::thread> connectionThreads_;
};

}  // namespace quenra::test
