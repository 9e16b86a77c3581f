#include "static_server.h"

#include <fmt/chrono.h>
#include <fmt/format.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "byte_ranges.h"
#include "cdn_layout.h"
#include "patch/safe_path.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr std::size_t kReadBlockBytes = 256 * 1024;
// Idle keep-alive connections are kept this long; each has its own thread, so they hold no worker
// that another connection waits for.
constexpr time_t kKeepAliveSeconds = 20;
constexpr std::size_t kKeepAliveRequests = 100000;

// One thread per connection instead of the library's fixed pool, where a few idle keep-alive
// connections kept every worker and new connections waited for them to time out.
class ThreadPerConnection : public httplib::TaskQueue {
public:
    void enqueue(std::function<void()> task) override {
        {
            std::lock_guard lock(mutex_);
            ++running_;
        }
        std::thread([this, task = std::move(task)] {
            task();
            std::lock_guard lock(mutex_);
            --running_;
            finished_.notify_all();
        }).detach();
    }
    void shutdown() override {
        std::unique_lock lock(mutex_);
        finished_.wait(lock, [this] { return running_ == 0; });
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    std::size_t running_ = 0;
};

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

std::string contentTypeOf(const fs::path& file) {
    const std::string extension = util::asciiLower(file.extension().string());
    if (extension == ".json") return "application/json";
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

bool writePortFile(const fs::path& portFile, int port, std::string& error) {
    const fs::path temporary = fs::path(portFile).concat(".tmp");
    {
        std::unique_ptr<std::FILE, FileCloser> stream(std::fopen(temporary.c_str(), "wb"));
        const std::string text = fmt::format("{}\n", port);
        if (!stream || std::fwrite(text.data(), 1, text.size(), stream.get()) != text.size() ||
            std::fflush(stream.get()) != 0) {
            error = fmt::format("cannot write the port file '{}'", temporary.string());
            return false;
        }
    }
    std::string moveError;
    if (!platform::atomicReplace(temporary, portFile, &moveError)) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = fmt::format("cannot write the port file '{}': {}", portFile.string(), moveError);
        return false;
    }
    return true;
}

// Sends `parts` of the answer from `offset` on, reading file slices from `stream`. A file that
// shrank while it was sent ends the connection instead of sending short.
bool sendParts(const std::vector<BodyPart>& parts, std::FILE* stream, std::uint64_t offset, httplib::DataSink& sink) {
    std::vector<char> buffer;
    std::uint64_t partStart = 0;
    for (const BodyPart& part : parts) {
        const std::uint64_t partLength = part.text.empty() ? part.slice.length : part.text.size();
        if (offset >= partStart + partLength) {
            partStart += partLength;
            continue;
        }
        const std::uint64_t skip = offset - partStart;
        if (!part.text.empty()) {
            if (!sink.write(part.text.data() + skip, part.text.size() - skip)) return false;
        } else {
            if (std::fseek(stream, static_cast<long>(part.slice.first + skip), SEEK_SET) != 0) return false;
            buffer.resize(kReadBlockBytes);
            std::uint64_t left = part.slice.length - skip;
            while (left > 0) {
                const std::size_t got = std::fread(
                    buffer.data(), 1, static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size())), stream);
                if (got == 0 || !sink.write(buffer.data(), got)) return false;
                left -= got;
            }
        }
        partStart += partLength;
        offset = partStart;
    }
    return true;
}

bool isImmutablePath(const std::string& path) {
    for (std::string_view folder : {layout::kObjectsFolder, layout::kIndexesFolder, layout::kManifestsFolder}) {
        if (path.starts_with("/" + std::string(folder) + "/")) return true;
    }
    return false;
}

// A strong validator of the file's version: its size and its modification time in nanoseconds.
std::string entityTagOf(std::uintmax_t size, const fs::path& file) {
    std::error_code code;
    const auto written = fs::last_write_time(file, code);
    return fmt::format("\"{:x}-{:x}\"", size, code ? 0 : written.time_since_epoch().count());
}

// "Tue, 15 Dec 2026 18:04:05 GMT"; empty when the time cannot be read.
std::string lastModifiedOf(const fs::path& file) {
    std::error_code code;
    const auto written = fs::last_write_time(file, code);
    if (code) return {};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::file_clock::to_sys(written).time_since_epoch());
    return fmt::format("{:%a, %d %b %Y %H:%M:%S} GMT", fmt::gmtime(static_cast<std::time_t>(seconds.count())));
}

// Whether an If-None-Match list names `etag` (or is "*"); weak tags compare by their value.
bool matchesEntityTag(const std::string& header, const std::string& etag) {
    std::size_t at = 0;
    while (at < header.size()) {
        std::size_t end = header.find(',', at);
        if (end == std::string::npos) end = header.size();
        std::string tag = header.substr(at, end - at);
        tag.erase(0, tag.find_first_not_of(" \t"));
        tag.erase(tag.find_last_not_of(" \t") + 1);
        if (tag.starts_with("W/")) tag.erase(0, 2);
        if (tag == "*" || tag == etag) return true;
        at = end + 1;
    }
    return false;
}

}  // namespace

std::optional<fs::path> resolveRequestPath(const fs::path& root, std::string_view requestPath) {
    if (requestPath.size() < 2 || requestPath.front() != '/') {
        return std::nullopt;
    }
    const std::string_view text = requestPath.substr(1);
    // The patcher never sends a backslash; taking one as a separator would only widen what is reachable.
    if (text.find('\\') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::optional<fs::path> relative = patch::pathFromNetworkText(text);
    if (!relative || !patch::isSafeRelativePath(*relative)) {
        return std::nullopt;
    }
    // The tool's own folder (lock, history, staging) and staging folders of the older tool.
    if (layout::isToolName(relative->begin()->string())) {
        return std::nullopt;
    }
    const std::optional<fs::path> target = patch::resolveBelow(root, *relative);
    std::error_code code;
    if (!target || !fs::is_regular_file(*target, code)) {
        return std::nullopt;
    }
    return target;
}

bool runStaticServer(const ServeOptions& options, std::string& error) {
    std::error_code code;
    const fs::path root = fs::canonical(options.root, code);
    if (code || !fs::is_directory(root, code)) {
        error = fmt::format("the CDN folder '{}' does not exist or is not a folder", options.root.string());
        return false;
    }
    if (options.port < 0 || options.port > 65535) {
        error = fmt::format("the port {} is outside 0 to 65535", options.port);
        return false;
    }
    for (const fs::path& file : {options.certificateFile, options.privateKeyFile}) {
        if (!fs::is_regular_file(file, code)) {
            error = fmt::format("'{}' is not a readable file", file.string());
            return false;
        }
    }

    httplib::SSLServer server(options.certificateFile.c_str(), options.privateKeyFile.c_str());
    if (!server.is_valid()) {
        error = "the certificate or its private key cannot be loaded (both must be PEM files that belong together)";
        return false;
    }

    std::mutex outputMutex;
    server.set_logger([&outputMutex](const httplib::Request& request, const httplib::Response& response) {
        const std::string range = request.get_header_value("Range");
        std::lock_guard lock(outputMutex);
        fmt::print("{} {}{} -> {}\n", request.method, request.path, range.empty() ? "" : " (" + range + ")",
                   response.status);
        std::fflush(stdout);
    });

    server.Get(".*", [&root](const httplib::Request& request, httplib::Response& response) {
        const std::optional<fs::path> file = resolveRequestPath(root, request.path);
        if (!file) {
            response.status = 404;
            response.set_content("not found\n", "text/plain");
            return;
        }
        std::error_code sizeError;
        const std::uintmax_t size = fs::file_size(*file, sizeError);
        std::shared_ptr<std::FILE> stream(std::fopen(file->c_str(), "rb"), [](std::FILE* opened) {
            if (opened) std::fclose(opened);
        });
        if (sizeError || !stream) {
            response.status = 500;
            response.set_content("cannot read the file\n", "text/plain");
            return;
        }
        // The cache rules of the README: objects, their indexes and the manifests never change
        // under their names; everything else may.
        response.set_header("Cache-Control", isImmutablePath(request.path) ? "public, max-age=31536000, immutable"
                                                                             : "no-cache");
        response.set_header("Accept-Ranges", "bytes");
        const std::string etag = entityTagOf(size, *file);
        const std::string lastModified = lastModifiedOf(*file);
        response.set_header("ETag", etag);
        if (!lastModified.empty()) response.set_header("Last-Modified", lastModified);
        if (request.has_header("If-None-Match") && matchesEntityTag(request.get_header_value("If-None-Match"), etag)) {
            response.status = 304;
            return;
        }
        // A range for another version of the file than this one: the whole file instead.
        const bool rangeStillValid =
            !request.has_header("If-Range") || request.get_header_value("If-Range") == etag ||
            (!lastModified.empty() && request.get_header_value("If-Range") == lastModified);
        // Ranges are answered here, clamped to the file; the library would apply them once more
        // without clamping, so its parsed copy is emptied (the request object is its own, not const).
        const std::vector<std::pair<std::int64_t, std::int64_t>> requested(request.ranges.begin(),
                                                                           request.ranges.end());
        const_cast<httplib::Request&>(request).ranges.clear();
        const std::optional<std::vector<ByteRange>> ranges =
            requested.empty() || !rangeStillValid ? std::vector<ByteRange>{} : satisfiableRanges(requested, size);
        if (ranges && (ranges->empty() || !rangesWorthServing(*ranges, size))) {
            if (size == 0) {
                // The library sends no length for an empty provider and leaves the answer open.
                response.set_content(std::string(), contentTypeOf(*file));
                return;
            }
            const std::vector<BodyPart> whole{{std::string(), {0, size}}};
            response.set_content_provider(static_cast<std::size_t>(size), contentTypeOf(*file),
                                          [stream, whole](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                              return sendParts(whole, stream.get(), offset, sink);
                                          });
            return;
        }
        if (!ranges) {
            // A resuming client must hear 416 for a range from the end on, so that it starts over.
            response.status = 416;
            response.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        response.status = 206;
        std::vector<BodyPart> parts;
        std::string contentType = contentTypeOf(*file);
        if (ranges->size() == 1) {
            response.set_header("Content-Range", contentRangeOf(ranges->front(), size));
            parts.push_back({std::string(), ranges->front()});
        } else {
            const std::string boundary = fmt::format("quenra-{:016x}", std::random_device()() * 0x9E3779B97F4A7C15ull);
            parts = multipartBody(*ranges, size, contentType, boundary);
            contentType = "multipart/byteranges; boundary=" + boundary;
        }
        response.set_content_provider(static_cast<std::size_t>(bodyLength(parts)), contentType,
                                      [stream, parts](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                          return sendParts(parts, stream.get(), offset, sink);
                                      });
    });

    server.new_task_queue = [] { return new ThreadPerConnection(); };
    server.set_keep_alive_timeout(kKeepAliveSeconds);
    // The library closes a connection after 5 requests by default: a patcher fetching many small
    // files would pay a new TLS handshake every 5.
    server.set_keep_alive_max_count(kKeepAliveRequests);
    // Headers and body leave in separate writes; without this, Nagle's rule holds the body back
    // until the client's delayed acknowledgement (about 40 ms per answer).
    server.set_tcp_nodelay(true);
    // Address reuse only: a restarted server may bind while old connections linger, but a second
    // server can never listen on a port that one already listens on (no port sharing).
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes), sizeof(yes));
    });

    const int port = options.port == 0 ? server.bind_to_any_port(kLoopbackAddress)
                                       : (server.bind_to_port(kLoopbackAddress, options.port) ? options.port : -1);
    if (port <= 0) {
        error = fmt::format("cannot listen on {}:{} (is the port in use?)", kLoopbackAddress, options.port);
        return false;
    }
    if (!options.portFile.empty() && !writePortFile(options.portFile, port, error)) {
        return false;
    }
    fmt::print("Serving {} at https://{}:{}/ (local use only; stop with Ctrl+C)\n", root.string(), kLoopbackAddress,
               port);
    std::fflush(stdout);
    if (!server.listen_after_bind()) {
        error = "the server stopped unexpectedly";
        return false;
    }
    return true;
}

}  // namespace quenra::cdn
