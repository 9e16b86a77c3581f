#include "static_server.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>

#include "patch/safe_path.h"
#include "platform/files.h"
#include "util/text.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

constexpr const char* kLoopbackAddress = "127.0.0.1";
constexpr std::size_t kReadBlockBytes = 256 * 1024;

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

// The library answers a range that starts at or past the end with an empty 206; a resuming client
// must hear 416 instead, so that it starts over rather than taking an empty answer as the rest.
bool rangesAreSatisfiable(const httplib::Ranges& ranges, std::uintmax_t size) {
    for (const auto& [first, last] : ranges) {
        if (first >= 0 && static_cast<std::uintmax_t>(first) >= size) return false;
        if (first < 0 && (last <= 0 || size == 0)) return false;  // "bytes=-N": the last N bytes
        if (first >= 0 && last >= 0 && last < first) return false;
    }
    return true;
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
        if (!rangesAreSatisfiable(request.ranges, size)) {
            response.status = 416;
            response.set_header("Content-Range", fmt::format("bytes */{}", size));
            return;
        }
        response.set_header("Cache-Control", "no-cache");
        if (size == 0) {
            // The library sends no length for an empty provider and leaves the answer open.
            response.set_content(std::string(), contentTypeOf(*file));
            return;
        }
        response.set_content_provider(
            static_cast<std::size_t>(size), contentTypeOf(*file),
            [stream](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                // A file that shrank while it was sent ends the connection instead of sending short.
                if (std::fseek(stream.get(), static_cast<long>(offset), SEEK_SET) != 0) {
                    return false;
                }
                std::vector<char> buffer(std::min(length, kReadBlockBytes));
                std::size_t left = length;
                while (left > 0) {
                    const std::size_t got = std::fread(buffer.data(), 1, std::min(left, buffer.size()), stream.get());
                    if (got == 0 || !sink.write(buffer.data(), got)) {
                        return false;
                    }
                    left -= got;
                }
                return true;
            });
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
