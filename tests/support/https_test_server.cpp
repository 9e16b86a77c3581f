#include "support/https_test_server.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <future>
#include <stdexcept>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include "support/test_ca.h"

// A small hand-written HTTP/1.1 server rather than a general library: tests need byte-exact
// control over the stream (cut bodies, dropped connections, ignored ranges, slow drips).

namespace quenra::test {
namespace {

constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;
constexpr std::size_t kWriteChunk = 64 * 1024;

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

const char* reasonPhrase(int status) {
    switch (status) {
        case 200: return "OK";
        case 204: return "No Content";
        case 206: return "Partial Content";
        case 301: return "Moved Permanently";
        case 302: return "Found";
        case 304: return "Not Modified";
        case 307: return "Temporary Redirect";
        case 308: return "Permanent Redirect";
        case 400: return "Bad Request";
        case 403: return "Forbidden";
        case 404: return "Not Found";
        case 408: return "Request Timeout";
        case 416: return "Range Not Satisfiable";
        case 425: return "Too Early";
        case 429: return "Too Many Requests";
        case 500: return "Internal Server Error";
        case 502: return "Bad Gateway";
        case 503: return "Service Unavailable";
        case 504: return "Gateway Timeout";
        default: return "Status";
    }
}

std::optional<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
    bool satisfiable = true;
};

// One range of the forms "bytes=a-b", "bytes=a-", "bytes=-n"; anything else is ignored.
std::optional<ByteRange> parseRange(std::string_view value, std::uint64_t total) {
    value = trim(value);
    constexpr std::string_view kPrefix = "bytes=";
    if (value.size() < kPrefix.size() || !equalsIgnoreCase(value.substr(0, kPrefix.size()), kPrefix)) {
        return std::nullopt;
    }
    value.remove_prefix(kPrefix.size());
    if (value.find(',') != std::string_view::npos) return std::nullopt;
    const auto dash = value.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const auto firstText = trim(value.substr(0, dash));
    const auto lastText = trim(value.substr(dash + 1));
    ByteRange range;
    if (firstText.empty()) {
        const auto suffix = parseNumber(lastText);
        if (!suffix || *suffix == 0) return std::nullopt;
        if (total == 0) return ByteRange{0, 0, false};
        range.first = total - std::min(*suffix, total);
        range.last = total - 1;
        return range;
    }
    const auto first = parseNumber(firstText);
    if (!first) return std::nullopt;
    std::uint64_t last = total == 0 ? 0 : total - 1;
    if (!lastText.empty()) {
        const auto parsedLast = parseNumber(lastText);
        if (!parsedLast || *parsedLast < *first) return std::nullopt;
        last = std::min(*parsedLast, last);
    }
    if (*first >= total) return ByteRange{0, 0, false};
    return ByteRange{*first, last, true};
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoreCase(key, name)) return value;
    }
    return std::nullopt;
}

struct HttpsTestServer::Connection {
    int fd = -1;
    SSL* ssl = nullptr;
    std::string buffer;  // received bytes not yet consumed

    bool readMore() {
        char chunk[16 * 1024];
        const int received = SSL_read(ssl, chunk, sizeof chunk);
        if (received <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(received));
        return true;
    }

    bool writeAll(std::string_view bytes) {
        while (!bytes.empty()) {
            const int count = static_cast<int>(std::min<std::size_t>(bytes.size(), 1 << 20));
            const int written = SSL_write(ssl, bytes.data(), count);
            if (written <= 0) return false;
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return true;
    }
};

HttpsTestServer::HttpsTestServer(Certificate certificate) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not kill the test process
    trustTestCa();

    TestCertificate leaf;
    switch (certificate) {
        case Certificate::trusted:
            leaf = {TestCa::instance().serverCertificatePem(), TestCa::instance().serverKeyPem()};
            break;
        case Certificate::untrusted: leaf = TestCa::makeUntrustedServerCertificate(); break;
        case Certificate::wrongHost:
            leaf = TestCa::instance().issueServerCertificate("DNS:wrong-host.invalid");
            break;
    }

    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (!context) throw std::runtime_error("test server: SSL_CTX_new failed");
    sslContext_ = context;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    BIO* certBio = BIO_new_mem_buf(leaf.certificatePem.data(), static_cast<int>(leaf.certificatePem.size()));
    X509* cert = PEM_read_bio_X509(certBio, nullptr, nullptr, nullptr);
    BIO_free(certBio);
    BIO* keyBio = BIO_new_mem_buf(leaf.privateKeyPem.data(), static_cast<int>(leaf.privateKeyPem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(keyBio, nullptr, nullptr, nullptr);
    BIO_free(keyBio);
    const bool loaded = cert && key && SSL_CTX_use_certificate(context, cert) == 1 &&
                        SSL_CTX_use_PrivateKey(context, key) == 1 && SSL_CTX_check_private_key(context) == 1;
    X509_free(cert);
    EVP_PKEY_free(key);
    if (!loaded) {
        SSL_CTX_free(context);
        throw std::runtime_error("test server: unable to load the certificate");
    }

    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd_ < 0) throw std::runtime_error("test server: socket failed");
    int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 128) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(listenFd_);
        SSL_CTX_free(context);
        throw std::runtime_error("test server: unable to listen: " + reason);
    }
    port_ = ntohs(address.sin_port);
    // The constructor returns only once the accept thread is parked in its first wait: tests fork
    // children from this process, and a thread caught half-way through its start would leave the
    // child with whatever it held at that moment.
    std::promise<void> parked;
    std::future<void> parkedSignal = parked.get_future();
    acceptThread_ = std::thread([this, &parked] { acceptLoop(&parked); });
    parkedSignal.wait();
}

HttpsTestServer::~HttpsTestServer() {
    stop();
    if (listenFd_ >= 0) ::close(listenFd_);
    for (int fd : wakeFds_) {
        if (fd >= 0) ::close(fd);
    }
    SSL_CTX_free(static_cast<SSL_CTX*>(sslContext_));
}

void HttpsTestServer::stop() {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        stopping_ = true;
        for (int fd : openFds_) ::shutdown(fd, SHUT_RDWR);
    }
    stopSignal_.notify_all();
    const char wake = 'x';
    [[maybe_unused]] auto ignored = ::write(wakeFds_[1], &wake, 1);
    if (acceptThread_.joinable()) acceptThread_.join();
    std::lock_guard lock(threadsMutex_);
    for (auto& thread : connectionThreads_) {
        if (thread.joinable()) thread.join();
    }
    connectionThreads_.clear();
}

std::string HttpsTestServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_); }

std::string HttpsTestServer::url(std::string_view path) const { return baseUrl() + std::string(path); }

void HttpsTestServer::serve(const std::string& path, TestResponse response) {
    handle(path, [response = std::move(response)](const RecordedRequest&) { return response; });
}

void HttpsTestServer::serveSequence(const std::string& path, std::vector<TestResponse> responses) {
    if (responses.empty()) throw std::invalid_argument("serveSequence needs at least one response");
    auto state = std::make_shared<std::pair<std::mutex, std::size_t>>();
    handle(path, [responses = std::move(responses), state](const RecordedRequest&) {
        std::lock_guard lock(state->first);
        const std::size_t index = std::min(state->second, responses.size() - 1);
        ++state->second;
        return responses[index];
    });
}

void HttpsTestServer::handle(const std::string& path, TestHandler handler) {
    std::lock_guard lock(mutex_);
    handlers_[path] = std::move(handler);
}

std::vector<RecordedRequest> HttpsTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> HttpsTestServer::requestsFor(std::string_view path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> matching;
    for (const auto& request : requests_) {
        if (request.path == path) matching.push_back(request);
    }
    return matching;
}

std::size_t HttpsTestServer::requestCount(std::string_view path) const { return requestsFor(path).size(); }

void HttpsTestServer::clearRequests() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

char HttpsTestServer::generatedByte(std::uint64_t index) {
    return static_cast<char>(((index + 1) * 0x9E3779B97F4A7C15ULL) >> 56);
}

std::string HttpsTestServer::generatedBytes(std::uint64_t offset, std::size_t count) {
    std::string bytes(count, '\0');
    for (std::size_t i = 0; i < count; ++i) bytes[i] = generatedByte(offset + i);
    return bytes;
}

TestHandler HttpsTestServer::handlerFor(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(path);
    if (found != handlers_.end()) return found->second;
    return [](const RecordedRequest&) { return TestResponse{.status = 404, .body = "not found"}; };
}

bool HttpsTestServer::pause(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    stopSignal_.wait_for(lock, duration, [this] { return stopping_; });
    return !stopping_;
}

void HttpsTestServer::acceptLoop(std::promise<void>* parked) {
    for (;;) {
        pollfd watched[2] = {{listenFd_, POLLIN, 0}, {wakeFds_[0], POLLIN, 0}};
        if (parked) {
            // One call that cannot block first, so that everything the thread's first real wait
            // touches is set up before the constructor returns.
            ::poll(watched, 2, 0);
            watched[0].revents = watched[1].revents = 0;
            parked->set_value();
            parked = nullptr;
        }
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (watched[1].revents != 0) return;
        if ((watched[0].revents & POLLIN) == 0) continue;
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        ++connections_;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                ::close(fd);
                return;
            }
            openFds_.push_back(fd);
        }
        std::lock_guard lock(threadsMutex_);
        connectionThreads_.emplace_back([this, fd] { serveConnection(fd); });
    }
}

void HttpsTestServer::serveConnection(int fd) {
    Connection connection;
    connection.fd = fd;
    connection.ssl = SSL_new(static_cast<SSL_CTX*>(sslContext_));
    if (connection.ssl && SSL_set_fd(connection.ssl, fd) == 1 && SSL_accept(connection.ssl) == 1) {
        for (;;) {
            // Read one request head.
            std::size_t headEnd;
            while ((headEnd = connection.buffer.find("\r\n\r\n")) == std::string::npos) {
                if (connection.buffer.size() > kMaxHeaderBytes || !connection.readMore()) break;
            }
            if (headEnd == std::string::npos) break;
            const std::string head = connection.buffer.substr(0, headEnd);
            connection.buffer.erase(0, headEnd + 4);

            RecordedRequest request;
            std::string_view rest = head;
            const auto lineEnd = rest.find("\r\n");
            const std::string_view requestLine = rest.substr(0, lineEnd);
            rest = lineEnd == std::string_view::npos ? std::string_view() : rest.substr(lineEnd + 2);
            const auto firstSpace = requestLine.find(' ');
            const auto secondSpace = requestLine.find(' ', firstSpace + 1);
            if (firstSpace == std::string_view::npos || secondSpace == std::string_view::npos) break;
            request.method = std::string(requestLine.substr(0, firstSpace));
            request.target = std::string(requestLine.substr(firstSpace + 1, secondSpace - firstSpace - 1));
            const std::string_view version = requestLine.substr(secondSpace + 1);
            const auto question = request.target.find('?');
            request.path = request.target.substr(0, question);
            if (question != std::string::npos) request.query = request.target.substr(question + 1);
            while (!rest.empty()) {
                const auto end = rest.find("\r\n");
                const std::string_view line = rest.substr(0, end);
                rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
                const auto colon = line.find(':');
                if (colon == std::string_view::npos) continue;
                request.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                             std::string(trim(line.substr(colon + 1))));
            }
            if (const auto length = request.header("Content-Length")) {
                const auto bytes = parseNumber(*length);
                if (!bytes || *bytes > kMaxRequestBody) break;
                while (connection.buffer.size() < *bytes) {
                    if (!connection.readMore()) break;
                }
                if (connection.buffer.size() < *bytes) break;
                request.body = connection.buffer.substr(0, *bytes);
                connection.buffer.erase(0, *bytes);
            }

            bool keepAlive = version == "HTTP/1.1";
            if (const auto value = request.header("Connection")) {
                if (equalsIgnoreCase(*value, "close")) keepAlive = false;
                if (equalsIgnoreCase(*value, "keep-alive")) keepAlive = true;
            }
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(request);
            }
            if (!answer(connection, request, keepAlive)) break;
            if (!keepAlive) break;
        }
    }
    if (connection.ssl) {
        // A close_notify makes a cut answer look like a clean early end of the stream to the
        // client, as a server that closes on a short body would.
        SSL_shutdown(connection.ssl);
        SSL_free(connection.ssl);
    }
    {
        std::lock_guard lock(mutex_);
        openFds_.erase(std::remove(openFds_.begin(), openFds_.end(), fd), openFds_.end());
    }
    ::close(fd);
    ERR_clear_error();
}

bool HttpsTestServer::answer(Connection& connection, const RecordedRequest& request, bool& keepAlive) {
    TestResponse response;
    try {
        response = handlerFor(request.path)(request);
    } catch (const std::exception& error) {
        response = TestResponse{.status = 500, .body = error.what()};
    }
    if (response.delay.count() > 0 && !pause(response.delay)) return false;
    if (response.dropConnection) return false;

    const std::uint64_t total = response.generatedSize > 0 ? response.generatedSize : response.body.size();
    std::uint64_t offset = 0;
    std::uint64_t length = total;
    int status = response.status;
    std::string head;
    if (response.honourRange && status == 200) {
        if (const auto rangeHeader = request.header("Range")) {
            if (const auto range = parseRange(*rangeHeader, total)) {
                if (range->satisfiable) {
                    status = 206;
                    offset = range->first;
                    length = range->last - range->first + 1;
                    head += "Content-Range: bytes " + std::to_string(range->first) + "-" +
                            std::to_string(range->last) + "/" + std::to_string(total) + "\r\n";
                } else {
                    status = 416;
                    length = 0;
                    head += "Content-Range: bytes */" + std::to_string(total) + "\r\n";
                }
            }
        }
    }

    // The lie replaces the honest answer to a range request; its body is built here.
    std::optional<std::string> lieBody;
    if (status == 206 && response.rangeLie != RangeLie::none) {
        const auto bytesAt = [&](std::uint64_t from, std::uint64_t count) {
            std::string bytes = response.generatedSize > 0
                                    ? generatedBytes(from, static_cast<std::size_t>(count))
                                    : std::string(std::string_view(response.body).substr(from, count));
            bytes.resize(static_cast<std::size_t>(count), 'x');  // past the end: filler
            return bytes;
        };
        head.clear();
        const std::string askedRange = "Content-Range: bytes " + std::to_string(offset) + "-" +
                                       std::to_string(offset + length - 1) + "/" + std::to_string(total) + "\r\n";
        switch (response.rangeLie) {
            case RangeLie::status416:
                status = 416;
                head = "Content-Range: bytes */" + std::to_string(total) + "\r\n";
                lieBody = std::string();
                break;
            case RangeLie::status503:
                status = 503;
                lieBody = std::string();
                break;
            case RangeLie::shortBody:
                head = askedRange;
                lieBody = bytesAt(offset, length / 2);
                break;
            case RangeLie::longBody:
                head = askedRange;
                lieBody = bytesAt(offset, length + 1000);
                break;
            case RangeLie::wrongContentRange: {
                // One byte further on, or back when the range ends at the body's end.
                const std::uint64_t shifted = offset + length < total || offset == 0 ? offset + 1 : offset - 1;
                head = "Content-Range: bytes " + std::to_string(shifted) + "-" + std::to_string(shifted + length - 1) +
                       "/" + std::to_string(total) + "\r\n";
                lieBody = bytesAt(shifted, length);
                break;
            }
            case RangeLie::none:
                break;
        }
        length = lieBody->size();
    }

    bool userLength = false;
    for (const auto& [name, value] : response.headers) {
        if (equalsIgnoreCase(name, "Content-Length")) userLength = true;
    }
    std::string headers = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
    if (!userLength) headers += "Content-Length: " + std::to_string(length) + "\r\n";
    if (response.honourRange) headers += "Accept-Ranges: bytes\r\n";
    headers += head;
    for (const auto& [name, value] : response.headers) headers += name + ": " + value + "\r\n";
    headers += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!connection.writeAll(headers)) return false;

    const bool hasBody = request.method != "HEAD" && status != 204 && status != 304;
    if (!hasBody) return true;
    if (lieBody) return connection.writeAll(*lieBody);
    std::uint64_t toSend = length;
    if (response.cutAfter) toSend = std::min(toSend, *response.cutAfter);
    const std::size_t piece = response.dripBytes > 0 ? response.dripBytes : kWriteChunk;
    std::uint64_t sent = 0;
    while (sent < toSend) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, toSend - sent));
        const std::uint64_t position = offset + sent;
        const bool ok = response.generatedSize > 0
                            ? connection.writeAll(generatedBytes(position, count))
                            : connection.writeAll(std::string_view(response.body).substr(position, count));
        if (!ok) return false;
        sent += count;
        if (response.dripBytes > 0 && response.dripPause.count() > 0 && sent < toSend &&
            !pause(response.dripPause)) {
            return false;
        }
    }
    return !response.cutAfter.has_value() || *response.cutAfter >= length;
}

}  // namespace quenra::test
