/*
 * Reads, parses and writes the small documents of a CDN folder, reporting each failure through an
 * error string together with an empty optional or false. readJsonObject chains readSmallFile's
 * size limit with parseJsonText's line-and-column message and then requires an object.
 * replaceTextFile writes through writeTextFile into a ".tmp" sibling and hands that file to
 * platform::atomicReplace.
 */
#include "cdn_files.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

#include "platform/files.h"

namespace quenra::cdn {
namespace fs = std::filesystem;
namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

// An errno of 0 becomes EIO, so a call that failed without setting errno still gets an error
// message.
std::string errnoText() { return std::error_code(errno == 0 ? EIO : errno, std::generic_category()).message(); }

}  // namespace

std::optional<std::string> readSmallFile(const fs::path& path, std::string& error) {
    std::error_code code;
    const std::uintmax_t size = fs::file_size(path, code);
    if (code) {
        error = fmt::format("cannot read '{}': {}", path.string(), code.message());
        return std::nullopt;
    }
    // The limit is checked against the size reported before reading, so an oversized file is
    // refused without being loaded.
    if (size > kMaximumDocumentBytes) {
        error = fmt::format("'{}' is larger than {} bytes", path.string(), kMaximumDocumentBytes);
        return std::nullopt;
    }
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream text;
    text << stream.rdbuf();
    // A stream that could not be opened has failbit without eofbit and is reported here.
    if (!stream && !stream.eof()) {
        error = fmt::format("cannot read '{}'", path.string());
        return std::nullopt;
    }
    return std::move(text).str();
}

std::optional<nlohmann::ordered_json> parseJsonText(std::string_view text, std::string_view shown, std::string& error) {
    try {
        return nlohmann::ordered_json::parse(text);
    } catch (const nlohmann::json::parse_error& fault) {
        // The library counts the byte where it stopped from 1; people count lines and columns.
        const std::size_t stop = fault.byte == 0 ? 0 : std::min<std::size_t>(fault.byte - 1, text.size());
        std::size_t line = 1;
        std::size_t lineStart = 0;
        for (std::size_t i = 0; i < stop; ++i) {
            if (text[i] == '\n') {
                ++line;
                lineStart = i + 1;
            }
        }
        error = fmt::format("'{}' is not valid JSON (line {}, column {})", shown, line, stop - lineStart + 1);
        return std::nullopt;
    }
}

std::optional<nlohmann::ordered_json> readJsonObject(const fs::path& path, std::string& error) {
    const std::optional<std::string> text = readSmallFile(path, error);
    if (!text) {
        return std::nullopt;
    }
    std::optional<nlohmann::ordered_json> document = parseJsonText(*text, path.string(), error);
    // Valid JSON that is an array or a scalar is refused here; when reading or parsing failed,
    // their error is kept as set.
    if (document && !document->is_object()) {
        error = fmt::format("'{}' does not hold a JSON object", path.string());
        return std::nullopt;
    }
    return document;
}

bool writeTextFile(const fs::path& path, std::string_view text, std::string& error) {
    errno = 0;
    std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    // The flush pushes stdio's buffer to the system, so a write error shows up here and is not
    // lost in fclose, whose result the closer ignores.
    if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size() || std::fflush(file.get()) != 0) {
        error = fmt::format("cannot write '{}': {}", path.string(), errnoText());
        return false;
    }
    return true;
}

bool replaceTextFile(const fs::path& path, std::string_view text, std::string& error) {
    // The temporary file sits in the same folder, so the rename stays within one file system; "wb"
    // truncates any ".tmp" left by an earlier failure.
    const fs::path temporary = fs::path(path).concat(".tmp");
    std::string moveError;
    if (!writeTextFile(temporary, text, error)) {
        std::error_code ignored;
        // Removing the partial temporary leaves only the old file in place after a failure.
        fs::remove(temporary, ignored);
        return false;
    }
    if (!platform::atomicReplace(temporary, path, &moveError)) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        error = fmt::format("cannot replace '{}': {}", path.string(), moveError);
        return false;
    }
    return true;
}

std::string sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    std::string hex;
    // Each digest byte becomes two lower-case hex digits, so SHA-256's 32 bytes give 64
    // characters.
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
    return hex;
}

}  // namespace quenra::cdn
